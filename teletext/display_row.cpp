// A row's attribute state machine: spacing attributes taking effect at or
// after their cell, held mosaics, and the lower half of a double-height row.
#include "teletext/display_row.h"

#include "teletext/mosaics.h"

namespace teleslice {

namespace {

// Spacing attributes. "Set-at" codes take effect in their own cell, "set-after"
// codes from the next cell on; every code's own cell shows a space, or the
// held mosaic while hold is on.
enum Attribute : uint8_t {
    kAlphaBlack = 0x00,  // 0x00-0x07 alpha colours, set-after
    kAlphaWhite = 0x07,
    kFlash = 0x08,              // set-after
    kSteady = 0x09,             // set-at
    kEndBox = 0x0A,             // set-after
    kStartBox = 0x0B,           // set-after
    kNormalSize = 0x0C,         // set-at
    kDoubleHeight = 0x0D,       // set-after
    kDoubleWidth = 0x0E,        // set-after; a level 2.5 size, shown normal here
    kDoubleSize = 0x0F,         // set-after; shown as double height here
    kMosaicBlack = 0x10,        // 0x10-0x17 mosaic colours, set-after
    kMosaicWhite = 0x17,
    kConceal = 0x18,            // set-at
    kContiguous = 0x19,         // set-at
    kSeparated = 0x1A,          // set-at
    kEscape = 0x1B,             // set-after: switches between the two G0 sets
    kBlackBackground = 0x1C,    // set-at
    kNewBackground = 0x1D,      // set-at: the background takes the foreground colour
    kHoldMosaics = 0x1E,        // set-at
    kReleaseMosaics = 0x1F,     // set-after
};

struct RowState {
    Colour foreground = Colour::White;
    Colour background = Colour::Black;
    bool mosaic = false;
    bool separated = false;
    bool doubleHeight = false;
    bool flash = false;
    bool conceal = false;
    bool boxed = false;
    bool hold = false;
    // The last mosaic shown since the last change of size or of alpha and
    // mosaic mode: what a control code's cell shows under hold.
    uint8_t heldCode = 0x20;
    bool heldSeparated = false;
    bool secondSet = false;  // ESC has switched to the second G0 set
};

DisplayCell CellOf(const RowState& s) {
    DisplayCell cell;
    cell.foreground = s.foreground;
    cell.background = s.background;
    cell.doubleHeight = s.doubleHeight;
    cell.flash = s.flash;
    cell.conceal = s.conceal;
    cell.boxed = s.boxed;
    return cell;
}

}  // namespace

DisplayRow RenderRow(std::span<const uint8_t, kRowColumns> bytes, bool doubleHeightAllowed,
                     const RowCharacterSets& sets) {
    DisplayRow row;
    RowState s;
    for (size_t column = 0; column < kRowColumns; ++column) {
        const uint8_t byte = bytes[column];
        const uint8_t code = byte & 0x7F;
        if (!HasOddParity(byte)) {
            // An unknown byte changes no attribute; the cell shows a mark.
            DisplayCell cell = CellOf(s);
            cell.code = 0x20;
            cell.parityError = true;
            row[column] = cell;
            continue;
        }
        if (code >= 0x20) {
            DisplayCell cell = CellOf(s);
            cell.code = code;
            cell.mosaic = s.mosaic && IsMosaicCode(code);
            cell.character = G0Character(s.secondSet && sets.second ? *sets.second : sets.primary, code);
            cell.separated = cell.mosaic && s.separated;
            if (cell.mosaic) {
                s.heldCode = code;
                s.heldSeparated = s.separated;
            }
            row[column] = cell;
            continue;
        }

        // Set-at attributes first, so they reach this code's own cell.
        const bool sizeBefore = s.doubleHeight;
        switch (code) {
            case kSteady: s.flash = false; break;
            case kNormalSize: s.doubleHeight = false; break;
            case kConceal: s.conceal = true; break;
            case kContiguous: s.separated = false; break;
            case kSeparated: s.separated = true; break;
            case kBlackBackground: s.background = Colour::Black; break;
            case kNewBackground: s.background = s.foreground; break;
            case kHoldMosaics: s.hold = true; break;
            default: break;
        }
        if (s.doubleHeight != sizeBefore) s.heldCode = 0x20;

        DisplayCell cell = CellOf(s);
        if (s.hold && s.mosaic) {
            cell.code = s.heldCode;
            cell.mosaic = s.heldCode != 0x20;
            cell.separated = s.heldSeparated;
        }
        row[column] = cell;

        // Set-after attributes, from the next cell on.
        if (code <= kAlphaWhite) {
            if (s.mosaic) s.heldCode = 0x20;
            s.mosaic = false;
            s.foreground = static_cast<Colour>(code - kAlphaBlack);
            s.conceal = false;
        } else if (code >= kMosaicBlack && code <= kMosaicWhite) {
            if (!s.mosaic) s.heldCode = 0x20;
            s.mosaic = true;
            s.foreground = static_cast<Colour>(code - kMosaicBlack);
            s.conceal = false;
        } else {
            switch (code) {
                case kFlash: s.flash = true; break;
                case kEndBox: s.boxed = false; break;
                case kStartBox: s.boxed = true; break;
                case kDoubleHeight:
                case kDoubleSize:
                    if (doubleHeightAllowed && !s.doubleHeight) {
                        s.doubleHeight = true;
                        s.heldCode = 0x20;
                    }
                    break;
                case kReleaseMosaics: s.hold = false; break;
                case kEscape: s.secondSet = !s.secondSet; break;
                case kDoubleWidth:
                default: break;
            }
        }
    }
    return row;
}

bool HasDoubleHeight(const DisplayRow& row) {
    for (const auto& cell : row)
        if (cell.doubleHeight) return true;
    return false;
}

DisplayRow LowerHalfRow(const DisplayRow& upper) {
    DisplayRow lower = upper;
    for (auto& cell : lower) {
        if (cell.doubleHeight) continue;
        const Colour background = cell.background;
        cell = DisplayCell{};
        cell.background = background;
    }
    return lower;
}

}  // namespace teleslice
