// The designation groups as a table of the sets their national options
// name, and the sets' names; the choice of a page's set made from them.
#include "teletext/set_designations.h"

#include <algorithm>
#include <array>
#include <string>

namespace teleslice {

namespace {

// One group of designations: the sets of national options 0 to 7.
struct Slot {
    // Tells an empty option from a real one; the set of an unnamed slot means nothing and must not
    // be used.
    bool named;
    CharacterSet set;
};
// The number is the upper four bits of a designation and also the region's number; the position in
// options is the lower three.
struct Group {
    int group;
    std::string_view region;
    std::array<Slot, 8> options;
};

constexpr Slot None() { return {false, {}}; }
constexpr Slot Latin(NationalSubset subset, G2Set g2 = G2Set::Latin) { return {true, {G0Set::Latin, subset, g2}}; }
// The subset is only a filler for sets that are not Latin. SameG0 ignores it there.
constexpr Slot Other(G0Set g0, G2Set g2) { return {true, {g0, NationalSubset::English, g2}}; }

using S = NationalSubset;
// Groups 5, 7, 9 and 11 to 15 name no set.
constexpr std::array<Group, 8> kGroups = {{
    {0, "west-europe",
     {Latin(S::English), Latin(S::German), Latin(S::SwedishFinnishHungarian), Latin(S::Italian), Latin(S::French),
      Latin(S::PortugueseSpanish), Latin(S::CzechSlovak), None()}},
    {1, "central-europe",
     {Latin(S::Polish), Latin(S::German), Latin(S::SwedishFinnishHungarian), Latin(S::Italian), Latin(S::French),
      None(), Latin(S::CzechSlovak), None()}},
    {2, "west-europe-turkish",
     {Latin(S::English), Latin(S::German), Latin(S::SwedishFinnishHungarian), Latin(S::Italian), Latin(S::French),
      Latin(S::PortugueseSpanish), Latin(S::Turkish), None()}},
    {3, "southeast-europe",
     {None(), None(), None(), None(), None(), Latin(S::SerbianCroatianSlovenian), None(), Latin(S::Rumanian)}},
    {4, "cyrillic",
     {Other(G0Set::CyrillicSerbianCroatian, G2Set::Cyrillic), Latin(S::German), Latin(S::Estonian),
      Latin(S::LettishLithuanian), Other(G0Set::CyrillicRussianBulgarian, G2Set::Cyrillic),
      Other(G0Set::CyrillicUkrainian, G2Set::Cyrillic), Latin(S::CzechSlovak), None()}},
    {6, "greek-turkish",
     {None(), None(), None(), None(), None(), None(), Latin(S::Turkish), Other(G0Set::Greek, G2Set::Greek)}},
    {8, "arabic",
     {Latin(S::English, G2Set::Arabic), None(), None(), None(), Latin(S::French, G2Set::Arabic), None(), None(),
      Other(G0Set::Arabic, G2Set::Arabic)}},
    {10, "hebrew-arabic",
     {None(), None(), None(), None(), None(), Other(G0Set::Hebrew, G2Set::Arabic), None(),
      Other(G0Set::Arabic, G2Set::Arabic)}},
}};

struct SetNameEntry {
    G0Set g0;
    NationalSubset subset;
    std::string_view name;
};
// The G2 set plays no part in a name, so English with Latin G2 and English with Arabic G2 are both
// "english". A subset added to kGroups needs an entry here, or SetName calls it "english".
constexpr std::array<SetNameEntry, 19> kSetNames = {{
    {G0Set::Latin, S::English, "english"},
    {G0Set::Latin, S::German, "german"},
    {G0Set::Latin, S::SwedishFinnishHungarian, "swedish"},
    {G0Set::Latin, S::Italian, "italian"},
    {G0Set::Latin, S::French, "french"},
    {G0Set::Latin, S::PortugueseSpanish, "portuguese"},
    {G0Set::Latin, S::CzechSlovak, "czech"},
    {G0Set::Latin, S::Polish, "polish"},
    {G0Set::Latin, S::Turkish, "turkish"},
    {G0Set::Latin, S::SerbianCroatianSlovenian, "croatian"},
    {G0Set::Latin, S::Rumanian, "rumanian"},
    {G0Set::Latin, S::Estonian, "estonian"},
    {G0Set::Latin, S::LettishLithuanian, "lettish"},
    {G0Set::CyrillicSerbianCroatian, S::English, "serbian"},
    {G0Set::CyrillicRussianBulgarian, S::English, "russian"},
    {G0Set::CyrillicUkrainian, S::English, "ukrainian"},
    {G0Set::Greek, S::English, "greek"},
    {G0Set::Arabic, S::English, "arabic"},
    {G0Set::Hebrew, S::English, "hebrew"},
}};

// National subsets distinguish Latin sets only; for the others an equal G0 set is enough.
bool SameG0(const CharacterSet& a, const CharacterSet& b) {
    return a.g0 == b.g0 && (a.g0 != G0Set::Latin || a.subset == b.subset);
}

}  // namespace

std::optional<CharacterSet> DesignatedSet(int designation) {
    if (designation < 0 || designation > 0x7F) return std::nullopt;
    for (const Group& group : kGroups) {
        // Groups are found by number, not by index, because the table has gaps: group 8 stands at
        // index 6. Designation 0x24 is group 4, option 4, the Russian and Bulgarian set.
        if (group.group != designation >> 3) continue;
        const Slot& slot = group.options[static_cast<size_t>(designation & 7)];
        if (slot.named) return slot.set;
    }
    return std::nullopt;
}

const std::vector<Region>& Regions() {
    // Built on the first call and kept, so callers may hold on to the reference.
    static const std::vector<Region> regions = [] {
        std::vector<Region> out;
        for (const Group& group : kGroups) out.push_back({group.group, group.region});
        return out;
    }();
    return regions;
}

std::optional<int> RegionNamed(std::string_view name) {
    // Takes the name or the plain decimal number: "cyrillic" and "4" both give 4, but "04" gives
    // nothing.
    for (const Group& group : kGroups)
        if (group.region == name || std::to_string(group.group) == name) return group.group;
    return std::nullopt;
}

std::string_view SetName(const CharacterSet& set) {
    // The set's own G2 is filled in just to complete the value compared; SameG0 does not look at
    // it.
    for (const auto& entry : kSetNames)
        if (SameG0({entry.g0, entry.subset, set.g2}, set)) return entry.name;
    return "english";
}

// Several slots can share a name and the first in table order wins: "english" gives the one from
// group 0, with Latin G2, not the one from group 8.
std::optional<CharacterSet> SetNamed(std::string_view name) {
    for (const Group& group : kGroups)
        for (const Slot& slot : group.options)
            if (slot.named && SetName(slot.set) == name) return slot.set;
    return std::nullopt;
}

std::vector<CharacterSet> DesignatableSets() {
    std::vector<CharacterSet> out;
    // Many sets stand in several groups, German in four of them, so each is added only the first
    // time it is met.
    for (const Group& group : kGroups)
        for (const Slot& slot : group.options)
            if (slot.named && std::find(out.begin(), out.end(), slot.set) == out.end()) out.push_back(slot.set);
    return out;
}

CharacterSet ResolveCharacterSet(int nationalOption, std::optional<int> designation, int region) {
    // Keeps the option to three bits, so that it cannot spill into the group bits it is joined to.
    nationalOption &= 7;
    if (designation) {
        // The header's option replaces the designation's lower three bits: 0x20 with option 4
        // becomes 0x24, Russian in place of Serbian.
        if (const auto set = DesignatedSet((*designation & 0x78) | nationalOption)) return *set;
        // Used when the group has no set for the header's option. Designation 0x37 with option 0
        // finds 0x30 empty, and so falls back to 0x37 itself, Greek.
        if (const auto set = DesignatedSet(*designation)) return *set;
    }
    // Reached without a designation, or when neither form of it names a set. A region above 15
    // gives a number past 0x7F, which DesignatedSet refuses, so the default set is returned.
    if (const auto set = DesignatedSet(region << 3 | nationalOption)) return *set;
    return CharacterSet{};
}

}  // namespace teleslice
