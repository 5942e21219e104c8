// Pages in every language, composed, drawn as a raw capture, decoded through
// the driver and rendered: the character sets and Level 1.5 from end to end.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <map>

namespace teleslice::testing {
namespace {

// Each language with what its set shows at the 13 national positions (0x23,
// 0x24, 0x40, 0x5B-0x60, 0x7B-0x7E), or for the others at 0x40-0x4C.
struct Language {
    const char* name;
    const char* page;
    const char* characters;
};
constexpr Language kLanguages[] = {
    {"english", "110", "£$@←½→↑#—¼‖¾÷"},
    {"german", "111", "#$§ÄÖÜ^_°äöüß"},
    {"swedish", "112", "#¤ÉÄÖÅÜ_éäöåü"},
    {"italian", "113", "£$é°ç→↑#ùàòèì"},
    {"french", "114", "éïàëêùî#èâôûç"},
    {"portuguese", "115", "ç$¡áéíóú¿üñèà"},
    {"czech", "116", "#ůčťžýířéáěúš"},
    {"polish", "117", "#ńąƵŚŁćóężśłź"},
    {"turkish", "118", "₤ğİŞÖÇÜĞışöçü"},
    {"croatian", "119", "#ËČĆŽĐŠëčćžđš"},
    {"rumanian", "11A", "#¤ŢÂŞĂÎıţâşăî"},
    {"estonian", "11B", "#õŠÄÖŽÜÕšäöžü"},
    {"lettish", "11C", "#$ŠėęŽčūšąųžį"},
    {"serbian", "120", "ЧАБЦДЕФГХИЈКЛ"},
    {"russian", "12A", "ЮАБЦДЕФГХИЙКЛ"},
    {"ukrainian", "122", "ЮАБЦДЕФГХИЙКЛ"},
    {"greek", "123", "ΐΑΒΓΔΕΖΗΘΙΚΛΜ"},
    {"hebrew", "124", "אבגדהוזחטיךכל"},
    {"arabic", "125", "\uFE94\uFE80\uFE92\uFE8F\uFE98\uFE95\uFE8E\uFE8D\uFE91\uFE93\uFE97\uFE9B\uFE9F"},
};

constexpr const char* kEnhancedPage =
    "page 130\n"
    "language czech\n"
    "header Teletext 130 Ça été ½\n"
    "row 2 Łódź, Ærø, Şişli, Ţară: ¿Sí? 25°C\n"
    "row 3 {cyan}Dvořák, Škoda, Æsop @ q\u0327\n";

std::string Line(const std::string& text) {
    std::string out = text;
    size_t width = 0;  // in columns: combining marks (leads 0xCC, 0xCD) share one
    for (const unsigned char c : text) width += (c & 0xC0) != 0x80 && c != 0xCC && c != 0xCD;
    out.append(40 - width, ' ');
    return out + "\n";
}

// Each page's 25 lines, by page number, from the text `pages` prints.
std::map<std::string, std::vector<std::string>> PagesOf(const std::string& out) {
    std::map<std::string, std::vector<std::string>> pages;
    std::vector<std::string>* current = nullptr;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind("== page ", 0) == 0) {
            current = &pages[line.substr(8, 3)];
            continue;
        }
        if (current && !line.empty()) current->push_back(line + "\n");
    }
    return pages;
}

class Languages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDirectory;
        std::string text;
        for (const Language& language : kLanguages) {
            text += std::string("page ") + language.page + "\nlanguage " + language.name + "\n";
            text += std::string("row 1 ") + language.characters + "\n";
        }
        text += kEnhancedPage;
        WriteFile(*dir_ / "pages.txt", text);
        const auto composed = RunTeleslice({"compose", *dir_ / "pages.txt", "-o", *dir_ / "pages.t42"});
        ASSERT_EQ(composed.status, 0) << composed.err;
        // Enough repeats for the driver's line schedule, which skips the first fields.
        const auto synth = RunTeleslice({"synth", *dir_ / "pages.t42", "-o", *dir_ / "pages.vbi", "--repeat", "12",
                                         "--noise", "4", "--rise-time", "2", "--seed", "3"});
        ASSERT_EQ(synth.status, 0) << synth.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::map<std::string, std::vector<std::string>> Pages(std::vector<std::string> options) {
        std::vector<std::string> args = {"pages", *dir_ / "pages.vbi"};
        args.insert(args.end(), options.begin(), options.end());
        const auto result = RunTeleslice(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.find("\uFFFD"), std::string::npos);  // no error got through
        return PagesOf(result.out);
    }
    static ScratchDirectory* dir_;
};
ScratchDirectory* Languages::dir_ = nullptr;

TEST_F(Languages, APageInEverySetThroughTheDriver) {
    const auto pages = Pages({});
    for (const Language& language : kLanguages) {
        const auto page = pages.find(language.page);
        ASSERT_NE(page, pages.end()) << language.name;
        ASSERT_EQ(page->second.size(), 25u);
        // The page number is the receiver's, in Latin letters on every page.
        EXPECT_EQ(page->second[0], Line(std::string("P") + language.page)) << language.name;
        EXPECT_EQ(page->second[1], Line(language.characters)) << language.name;
    }
}

TEST_F(Languages, ALevelOnePointFivePageThroughTheDriver) {
    const auto pages = Pages({});
    const auto& page = pages.at("130");
    EXPECT_EQ(page[0], Line("P130    Teletext 130 Ça été ½"));
    EXPECT_EQ(page[1], Line(""));
    EXPECT_EQ(page[2], Line("Łódź, Ærø, Şişli, Ţară: ¿Sí? 25°C"));
    EXPECT_EQ(page[3], Line(" Dvořák, Škoda, Æsop @ q\u0327"));
}

TEST_F(Languages, LevelOneShowsTheRowsAlone) {
    const auto pages = Pages({"--level", "1"});
    // Russian is chosen by an X/28 packet; at Level 1 only the header's
    // bits (100: French in the Level 1 table) are read.
    EXPECT_EQ(pages.at("12A")[1], Line("àABCDEFGHIJKL"));
    const auto& page = pages.at("130");
    // Letters the Czech set lacks show without their marks; characters of
    // the supplementary set alone are spaces.
    EXPECT_EQ(page[0], Line("P130    Teletext 130 Ca été"));
    EXPECT_EQ(page[2], Line(" odz,  r , Sisli, Tara:  Sí? 25 C"));
    EXPECT_EQ(page[3], Line(" Dvořák, Skoda,  sop   q"));
}

TEST_F(Languages, TheRegionChoosesForTheHeaderBits) {
    // 000 is English in the Level 1 table and Polish in central Europe.
    EXPECT_EQ(Pages({"--region", "central-europe"}).at("110")[1], Line("#ńąƵŚŁćóężśłź"));
    EXPECT_EQ(Pages({"--region", "1"}).at("110")[1], Line("#ńąƵŚŁćóężśłź"));
}

TEST_F(Languages, HtmlShowsTheSameCharacters) {
    const auto result = RunTeleslice({"pages", *dir_ / "pages.vbi", "--html", *dir_ / "html"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string page = ReadFile(*dir_ / "html/P130-0000.html");
    for (const char* shown : {">ř<", ">Ł<", ">ó<", ">@<", ">q\u0327<", ">½<"})
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    EXPECT_NE(ReadFile(*dir_ / "html/P12A-0000.html").find(">Ю<"), std::string::npos);
}

TEST(PagesCommandOptions, AnUnknownRegionOrLevelIsBadUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pages", "x.t42", "--region", "atlantis"},
          std::vector<std::string>{"pages", "x.t42", "--region", "5"},
          std::vector<std::string>{"pages", "x.t42", "--level", "2.5"}}) {
        const auto result = RunTeleslice(args);
        EXPECT_EQ(result.status, 2) << args[3];
    }
    const auto help = RunTeleslice({"pages", "--help"});
    EXPECT_NE(help.out.find("cyrillic (4): 000=serbian 001=german"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace teleslice::testing
