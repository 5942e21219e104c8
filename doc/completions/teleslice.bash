# bash completion for teleslice.
# The commands, their options and the choices an option offers are read from
# the program's own --help when a word is completed, so they follow the
# program as commands and options are added.

# Words of "teleslice [COMMAND] --help" that name options, one per line:
# "NAME" for a flag, "NAME=" for an option that takes a file or other text
# (TEXT in --help), "NAME=a,b,c" for one whose value is one of a fixed set,
# and "NAME:" for one that takes a number, a page or another value no
# file name can be.
_teleslice_options() {
    "$1" ${2:+"$2"} --help 2>/dev/null | sed -n -E \
        -e 's/^  (-[^ ]+)( [A-Z]+:\{([^}]*)\}| [A-Z]+)?.*/\1=\3 \2/p' |
        while read -r names typed; do
            local value=${names#*=} name
            for name in $(tr ',' ' ' <<<"${names%%=*}"); do
                if [[ -n $value || $typed == TEXT ]]; then
                    echo "$name=$value"
                elif [[ -n $typed ]]; then
                    echo "$name:"
                else
                    echo "$name"
                fi
            done
        done
}

_teleslice_commands() {
    "$1" --help 2>/dev/null | sed -n '/^Subcommands:/,/^[^ ]/s/^  \([a-z][a-z0-9-]*\).*/\1/p'
}

_teleslice() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]} command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    COMPREPLY=()
    if [[ -z $command ]]; then
        local words
        words="$(_teleslice_commands "$program") $(_teleslice_options "$program" | sed 's/[=:].*//')"
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        return
    fi

    local options option
    options=$(_teleslice_options "$program" "$command")
    # The value of the option before: one of its choices, a file, or
    # nothing to offer.
    if [[ $prev == -* ]]; then
        option=$(grep -m1 -e "^$prev\$" -e "^$prev[=:]" <<<"$options")
        case $option in
        *=?*)
            mapfile -t COMPREPLY < <(compgen -W "$(tr ',' ' ' <<<"${option#*=}")" -- "$cur")
            return ;;
        *=)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        *:)
            return ;;
        esac
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(sed 's/[=:].*//' <<<"$options")" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

complete -o filenames -F _teleslice teleslice
