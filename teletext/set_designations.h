// How a page's header bits, its designation packets and the receiver's
// region choose among the character sets: the designation codes and the
// sets they name, the regions, and the sets' names as the commands take them.
#pragma once

#include "teletext/character_sets.h"

#include <optional>
#include <string_view>
#include <vector>

namespace teleslice {

// Designations: 7-bit codes whose high four bits name a group of sets (the
// receiver's region, or a designation packet's) and whose low three bits are
// the national option, C12 to C14. Not every code names a set.
std::optional<CharacterSet> DesignatedSet(int designation);

struct Region {
    int group;              // the high four bits of the designation
    std::string_view name;  // as --region takes it
};
// The regions whose group names at least one set, the Level 1 table first.
const std::vector<Region>& Regions();
constexpr int kDefaultRegion = 0;
// A region by its name or its group number ("cyrillic", "4").
std::optional<int> RegionNamed(std::string_view name);

// A set's name as the commands take it ("german", "russian"), and back.
std::string_view SetName(const CharacterSet& set);
std::optional<CharacterSet> SetNamed(std::string_view name);
// Every set that some designation names, each once, for help texts.
std::vector<CharacterSet> DesignatableSets();

// The set a page shows. Its group comes from the page's designation packet if
// it has one, otherwise from the region; its national option from C12-C14.
// Where the designation with the page's option names no set, the
// designation alone is tried, then the region with the option, then the
// Level 1 default (English): a page is always shown in some set.
CharacterSet ResolveCharacterSet(int nationalOption, std::optional<int> designation, int region);

}  // namespace teleslice
