// A teletext page as an HTML document a person can look at: the 40 × 25 grid
// in the eight teletext colours, 2×3 block mosaics (contiguous and
// separated), double height, flash and conceal (with a reveal switch); and an
// index page that links every page.
#pragma once

#include "teletext/pages.h"

#include <string>
#include <vector>

namespace teleslice {

std::string PageHtml(const TeletextPage& page, const RenderOptions& options = {});

// "P100-0000.html": page number and subcode, so subpages sort together.
std::string PageFileName(const TeletextPage& page);

std::string IndexHtml(const std::vector<const TeletextPage*>& pages, const RenderOptions& options = {});

}  // namespace teleslice
