// A teletext page as an HTML document a person can look at: the 40 × 25 grid
// in the eight teletext colours, 2×3 block mosaics (contiguous and
// separated), double height, flash and conceal (with a reveal switch); and an
// index page that links every page.
#pragma once

#include "teletext/pages.h"

#include <array>
#include <string>
#include <vector>

namespace teleslice {

// A title for each cell (rows 0 to 24, columns 0 to 39); a cell with one
// is marked, and shows it when pointed at: the cells a vote left doubtful.
using CellTitles = std::array<std::array<std::string, kRowColumns>, kPageRows>;

// written: every page written beside this one. The page's X/27 links to
// them (its coloured keys and index key) become hyperlinks; a link to a page
// not among them is shown as its page number, not linked. marked: cells to
// mark, with their titles.
std::string PageHtml(const TeletextPage& page, const RenderOptions& options = {},
                     const std::vector<const TeletextPage*>& written = {}, const CellTitles* marked = nullptr);

// "P100-0000.html": page number and subcode, so subpages sort together.
std::string PageFileName(const TeletextPage& page);

// service: what the broadcast service data said (several lines), or empty.
std::string IndexHtml(const std::vector<const TeletextPage*>& pages, const RenderOptions& options = {},
                      const std::string& service = {});

// The written page a link leads to: the subpage it names, or, when it names
// any subpage or one not written, the first written subpage of its page.
const TeletextPage* LinkTarget(const PageAddress& link, const std::vector<const TeletextPage*>& written);

}  // namespace teleslice
