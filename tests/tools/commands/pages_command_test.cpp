// `teleslice pages` (and `compose`) run as a user runs them.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace teleslice::testing {
namespace {

// Must be kept in step with KnownPageText, which holds the rendering of this source. Each code in
// braces takes up one cell of its row, so the two codes before "Big title" come out as two leading
// spaces. Row 2 is given text on purpose, to prove that the lower half of a double-height row
// hides it.
constexpr const char* kKnownPage =
    "page 1A7\n"
    "subcode 0002\n"
    "header Known page 1A7\n"
    "row 1 {double-height}{yellow}Big title\n"
    "row 2 not shown: under the double-height row\n"
    "row 4 Price £3 # {red}red{mosaic-blue}\U0001FB00█{white}½\n"
    "row 24 last row\n";

// Builds one expected screen row: the text padded with spaces to 40 columns, plus the newline.
// Since the padding is part of what is searched for, a match also proves that the rest of the row
// is blank.
std::string Line(const std::string& text) {
    std::string out = text;
    size_t width = 0;  // in characters, not bytes
    // Counts the bytes that start a UTF-8 character and skips continuation bytes (10xxxxxx). "£3"
    // is three bytes, C2 A3 33, but counts as 2, so it gets 38 spaces. A combining mark would
    // count as a column of its own, so texts here must do without them.
    for (const unsigned char c : text) width += (c & 0xC0) != 0x80;
    // The text must be no wider than 40 columns: the subtraction is unsigned and would wrap round
    // to a huge count.
    out.append(40 - width, ' ');
    return out + "\n";
}

// The complete output for kKnownPage: a heading, 25 rows (header, rows 1 to 24) and an empty line.
// Tests compare it for equality, so a stray line anywhere fails them.
std::string KnownPageText() {
    std::string text = "== page 1A7 subcode 0002, received 1 time\n";
    // The header's own text starts at column 8; the first eight columns hold the page number and
    // padding.
    text += Line("P1A7    Known page 1A7");
    text += Line("  Big title");
    // Row 2 repeats row 1, the double-height row, in place of its own text.
    text += Line("  Big title");
    text += Line("");
    // The red, mosaic-blue and white codes each show as a space, hence the two spaces before
    // "red": one typed, one from the code.
    text += Line("Price £3 #  red \U0001FB00█ ½");
    // Rows 5 to 23, which the source leaves out, still print as 19 blank rows.
    for (int row = 5; row < 24; ++row) text += Line("");
    text += Line("last row");
    return text + "\n";
}

// Returns the path of the composed packets, not their bytes: callers hand it to the tool as an
// argument or read it with ReadFile.
std::string Compose(const ScratchDirectory& dir, const std::string& text) { return ComposeIn(dir, text); }

TEST(PagesCommand, KnownPageRendersAsFortyByTwentyFive) {
    ScratchDirectory dir;
    const auto result = RunTeleslice({"pages", Compose(dir, kKnownPage)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, KnownPageText());
}

TEST(PagesCommand, SampleCapturePagesThroughTheDriver) {
    const auto result = RunTeleslice({"pages", SampleCapturePath()});
    ASSERT_EQ(result.status, 0) << result.err;
    // The search text stops at "received", so how often each page came in is left open; only its
    // presence is checked.
    for (const char* page : {"100 subcode 0000", "101 subcode 0000", "102 subcode 0000", "103 subcode 0001",
                             "103 subcode 0002", "199 subcode 0000", "200 subcode 0000", "300 subcode 0000",
                             "888 subcode 0000"})
        EXPECT_NE(result.out.find(std::string("== page ") + page + ", received"), std::string::npos) << page;
    EXPECT_NE(result.out.find(Line("P100    TELESLICE 100  Tue 23 Dec 19:50"), 0), std::string::npos);
    EXPECT_NE(result.out.find(Line(" News ........................ 101")), std::string::npos);
    // The German page: its subset, and letters German lacks from X/26.
    EXPECT_NE(result.out.find(Line(" Umlaute   Ä Ö Ü ä ö ü ß § °")), std::string::npos) << result.out;
    // Czech, Polish and Danish letters in a German page, which can only come from the X/26 packets
    // laid over the basic rows.
    EXPECT_NE(result.out.find(Line(" X/26-Paket: Dvořák, Łódź, Ærø")), std::string::npos);
    EXPECT_NE(result.out.find("links: red 101, green 102, yellow 103, cyan 199, index 100\n"), std::string::npos);
    EXPECT_EQ(result.out.find("\uFFFD"), std::string::npos);  // no parity error left
}

TEST(PagesCommand, OnePageFromStandardInput) {
    ScratchDirectory dir;
    // The second page is there to be filtered out: without it the test would pass even if --page
    // did nothing.
    const std::string t42 = ReadFile(Compose(dir, std::string(kKnownPage) + "page 100\nrow 1 other\n"));
    // The page number is typed in lower case and must still match 1A7. Standard input has no file
    // name to tell its format by, so the format is given.
    const auto result = RunTeleslice({"pages", "-", "--input-format", "t42", "--page", "1a7"}, t42);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, KnownPageText());

    // A well-formed page number that the input lacks is a failed run, status 1.
    const auto missing = RunTeleslice({"pages", "-", "--input-format", "t42", "--page", "300"}, t42);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("page 300 is not in standard input"), std::string::npos) << missing.err;
    // Teletext magazines run from 1 to 8, so 900 cannot be a page: bad usage, status 2. The
    // missing input format would by itself end in status 1, so the 2 shows that the option is what
    // was refused.
    EXPECT_EQ(RunTeleslice({"pages", "-", "--page", "900"}, t42).status, 2);
}

TEST(PagesCommand, HtmlWritesEveryPageAndAnIndex) {
    ScratchDirectory dir;
    const auto result = RunTeleslice({"pages", SamplePacketsPath(), "--html", dir / "html"});
    ASSERT_EQ(result.status, 0) << result.err;
    // In sorted order: capitals come before small letters in ASCII, which puts index.html last.
    const std::vector<std::string> expected = {"P100-0000.html", "P101-0000.html", "P102-0000.html", "P103-0001.html",
                                               "P103-0002.html", "P199-0000.html", "P200-0000.html", "P300-0000.html",
                                               "P888-0000.html",
                                               "index.html"};
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "html")) files.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before the lists are
    // compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected);
    const std::string page = ReadFile(dir / "html/P100-0000.html");
    EXPECT_NE(page.find("<title>Page 100 subcode 0000</title>"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "html/index.html").find("href=\"P199-0000.html\""), std::string::npos);
    // Nine, though ten files are written: the index is not counted as a page.
    EXPECT_NE(result.err.find("9 pages written to " + (dir / "html")), std::string::npos) << result.err;
    // The sample's links lead from page to page; its broadcast data heads the index.
    EXPECT_NE(page.find("<a class=\"f1\" href=\"P101-0000.html\">red 101</a>"), std::string::npos) << page;
    // A link to a particular subpage carries the subcode in both its target and its label, where
    // the link to page 101 shows the number alone.
    EXPECT_NE(ReadFile(dir / "html/P103-0001.html").find("<a class=\"f3\" href=\"P103-0002.html\">yellow 103/0002</a>"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir / "html/index.html").find("  network: NI 7E57 (1 packet)\n"), std::string::npos);
    // The words of its bottom row are the keys; the index gives each page's title.
    EXPECT_NE(page.find("<a href=\"P102-0000.html\" title=\"green 102\">"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "html/index.html").find("<a href=\"P101-0000.html\">101 / 0000</a></td><td>NEWS</td>"),
              std::string::npos);
}

TEST(PagesCommand, TtiWritesOneFilePerSubpage) {
    ScratchDirectory dir;
    const auto result = RunTeleslice({"pages", SamplePacketsPath(), "--format", "tti", "-o", dir / "tti"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "tti")) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"P100-0000.tti", "P101-0000.tti", "P102-0000.tti", "P103-0001.tti",
                                               "P103-0002.tti", "P199-0000.tti", "P200-0000.tti", "P300-0000.tti",
                                               "P888-0000.tti"}));
    const std::string page = ReadFile(dir / "tti/P100-0000.tti");
    // rfind with position 0 tests that the file begins with this text. Lines end in CR LF, which
    // is part of the match.
    EXPECT_EQ(page.rfind("DE,100, received 1 time in " + SamplePacketsPath() + "\r\nPN,10000\r\nSC,0000\r\nPS,C000\r\n", 0), 0u)
        << page;
    // Six links in fixed places. The fifth is unset and is written as 8FF, FF being the teletext
    // page number that stands for no page, so that the index link stays sixth.
    EXPECT_NE(page.find("\r\nFL,101,102,103,199,8FF,100\r\n"), std::string::npos) << page;
    EXPECT_NE(result.err.find("9 pages written to " + (dir / "tti")), std::string::npos) << result.err;
    // A directory is what it writes into.
    const auto out = RunTeleslice({"pages", SamplePacketsPath(), "--format", "tti"});
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.err.find("name a directory with -o"), std::string::npos) << out.err;
}

// The two sources differ in a single letter, B against X, so each count reported below can be
// worked out by hand.
TEST(PagesCommand, SeveralInputsAndTheirVote) {
    ScratchDirectory dir;
    WriteFile(dir / "a.txt", "page 100\nheader TELESLICE\nrow 1 ABC\n");
    WriteFile(dir / "b.txt", "page 100\nheader TELESLICE\nrow 1 AXC\n");
    for (const char* name : {"a", "b"})
        ASSERT_EQ(RunTeleslice({"compose", dir / (std::string(name) + ".txt"), "-o", dir / (std::string(name) + ".t42")}).status, 0);
    // Read one after the other, a page is received from each.
    const auto both = RunTeleslice({"pages", dir / "a.t42", dir / "b.t42"});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.out.find("== page 100 subcode 0000, received 2 times\n"), std::string::npos) << both.out;
    // Voted, the copies disagree in one cell: the later wins, doubtful,
    // and its HTML cell is outlined with how sure the vote was.
    const auto voted = RunTeleslice({"pages", "--squash", dir / "a.t42", dir / "b.t42"});
    ASSERT_EQ(voted.status, 0) << voted.err;
    EXPECT_NE(voted.out.find("== page 100 subcode 0000, voted from 2 transmissions, 1 byte doubtful\n"), std::string::npos)
        << voted.out;
    // The leading newline pins the text to the start of a row. X comes from b.t42, the input named
    // last, so swapping the arguments would change the result.
    EXPECT_NE(voted.out.find("\nAXC "), std::string::npos) << voted.out;
    EXPECT_NE(voted.err.find("100/0000: 2 transmissions, 1 byte changed by the vote, 1 doubtful, copies up to 1.6% apart\n"), std::string::npos)
        << voted.err;
    const auto html = RunTeleslice({"pages", "--squash", dir / "a.t42", dir / "b.t42", "--html", dir / "html"});
    ASSERT_EQ(html.status, 0) << html.err;
    const std::string page = ReadFile(dir / "html/P100-0000.html");
    // One copy against one is an even split, so the winner leads by 0.0 nats.
    EXPECT_NE(page.find("dbt\" title=\"doubtful: 1 of 2 copies agrees, by 0.0 nats\">"), std::string::npos) << page;
    // The first and last occurrence are the same only if there is exactly one. The check above is
    // needed first, since two failed searches would also compare equal.
    EXPECT_EQ(page.find("dbt\""), page.rfind("dbt\"")) << "one cell marked";
}

// The path exists as a plain file. That comes to light when writing, so it is status 1, not the 2
// of bad usage.
TEST(PagesCommand, HtmlIntoAFileIsAnError) {
    ScratchDirectory dir;
    WriteFile(dir / "file", "x");
    const auto result = RunTeleslice({"pages", SamplePacketsPath(), "--html", dir / "file"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("it is not a directory"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace teleslice::testing

namespace teleslice::testing {
namespace {

TEST(PagesCommand, TextShowsBroadcastDataAndLinks) {
    ScratchDirectory dir;
    const auto result = RunTeleslice({"pages", Compose(dir,
                                                       "broadcast 1\nnetwork 7E57\ninitial-page 100\n"
                                                       "time 2025-12-23 18:50:00 +01:00\nstatus Sample\n"
                                                       "page 100\nlink red 101\nlink index 100\nrow 1 x\n")});
    ASSERT_EQ(result.status, 0) << result.err;
    // Anchored at position 0, so the broadcast data must come before the first page. The time in
    // the source is UTC with the local offset beside it: 18:50 at +01:00 gives 19:50 local time.
    EXPECT_EQ(result.out.rfind("broadcast service data (8/30): 1 packet\n"
                               "  network: NI 7E57 (1 packet)\n"
                               "  initial page: 100\n"
                               "  time: 2025-12-23 18:50:00 UTC, local time 19:50:00 (+01:00)\n"
                               "  status: Sample\n"
                               "\n"
                               "== page 100 subcode 0000, received 1 time\n",
                               0),
              0u)
        << result.out;
    // The blank row 24 in front proves that the links line follows directly after the last row of
    // the page.
    EXPECT_NE(result.out.find(Line("") + "links: red 101, index 100\n\n"), std::string::npos) << result.out;
}

// A subtitle page, cleared as its last transmission left it, is blank: the
// line under it says why, and where its text went.
TEST(PagesCommand, SubtitlePageSaysWhereItsTextIs) {
    ScratchDirectory dir;
    // Page 888 is sent twice, both times with the erase flag; the second has no rows, so the "Hi"
    // of the first is gone by the end.
    const auto result = RunTeleslice({"pages", Compose(dir,
                                                       "page 100\nrow 1 x\n"
                                                       "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}Hi\n"
                                                       "page 888\ncontrol erase subtitle\n")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string note = "subtitle page (header bit C6): its text comes and goes with the programme; "
                             "teleslice subtitles writes it as SRT or WebVTT\n";
    EXPECT_NE(result.out.find(Line("") + note + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(note), result.out.rfind(note)) << "only under page 888";
    // Together with the single occurrence, this places the note after the heading of 888, the last
    // page.
    EXPECT_LT(result.out.find("== page 888"), result.out.find(note));
}

TEST(PagesCommand, InputsThatYieldNothingSayWhy) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}Hi\n");
    const std::string bin = dir / "pages.bin";
    // The same bytes under a name that does not give away their format.
    WriteFile(bin, ReadFile(t42));
    // Two fields: fewer than the driver's line schedule decodes nothing in.
    const std::string shortCapture = dir / "short.vbi";
    ASSERT_EQ(RunTeleslice({"synth", t42, "-o", shortCapture}).status, 0);
    // One run that must fail, with the advice its message has to contain. An input of nullopt
    // means that nothing is supplied on standard input.
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> input;
        int status;
        const char* hint;
    };
    const Case cases[] = {
        {{"pages", "-"}, t42, 1, "give --input-format t42"},
        {{"pages", bin}, std::nullopt, 1, "give --input-format t42"},
        {{"subtitles", bin, "--page", "888", "-o", dir / "x.srt"}, std::nullopt, 1, "give --input-format t42"},
        {{"decode", t42, "-o", dir / "x.out"}, std::nullopt, 1, "decode does not read one: pages and subtitles do"},
        {{"pages", shortCapture}, std::nullopt, 1, "give --all-lines to slice every field, or make a longer capture (synth --repeat)"},
        {{"subtitles", shortCapture, "--page", "888", "-o", dir / "x.srt"}, std::nullopt, 1, "synth --repeat"},
        {{"decode", shortCapture, "-o", dir / "x.out"}, std::nullopt, 1, "synth --repeat"},
    };
    for (const Case& c : cases) {
        const auto result = RunTeleslice(c.args, c.input);
        // Names the failing case by command and input, so every entry needs at least two
        // arguments.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.hint), std::string::npos) << result.err;
    }
    // Read as what it is, the same file is pages.
    const auto read = RunTeleslice({"pages", bin, "--input-format", "t42"});
    EXPECT_EQ(read.status, 0) << read.err;
    // Slicing every field bypasses the driver's line schedule, so the capture that was too short
    // above now yields its page, and without a warning.
    const auto all = RunTeleslice({"pages", shortCapture, "--all-lines"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err.find("warning"), std::string::npos) << all.err;
}

}  // namespace
}  // namespace teleslice::testing
