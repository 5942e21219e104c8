// `teleslice pages`: teletext pages assembled from captures (through the
// driver) or T42 files, or voted from them (--squash), printed as text or
// written as HTML or TTI files.
#include "teletext/broadcast_data.h"
#include "tools/commands/commands.h"
#include "tools/errors.h"
#include "teletext/html_page.h"
#include "tools/files/io.h"
#include "teletext/pages.h"
#include "teletext/squash.h"
#include "teletext/tti.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace teleslice {

namespace {

// Passes the bytes of each packet to both collectors, so one run over a source fills the pages and
// the service data together. It only refers to the collectors, so both must outlive it.
class PageFeeder final : public PacketSink {
public:
    PageFeeder(PageCollector& pages, BroadcastDataCollector& service) : pages_(pages), service_(service) {}
    void Add(const SourcePacket& packet) override {
        pages_.Add(packet.bytes);
        service_.Add(packet.bytes);
    }

private:
    PageCollector& pages_;
    BroadcastDataCollector& service_;
};

// Makes one level only: mkdir does not create parents, so a path below a missing directory ends in
// the last error, with the system's reason. Calling it for a directory that is already there does
// nothing.
void MakeDirectory(const std::string& path) {
    // EEXIST is reported for a plain file of that name too, so stat decides whether the path can
    // hold the pages. It follows symbolic links, so a link to a directory will do.
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        throw InputError(fmt::format("cannot write pages into {}: it is not a directory", path));
    }
    // Reached only when mkdir failed for another reason than EEXIST, with no call in between, so
    // errno is still mkdir's.
    throw InputError(fmt::format("cannot make directory {}: {}", path, std::strerror(errno)));
}

// The pages to show, with what the vote said of each when there was one.
struct ShownPages {
    // Pointers to pages that a collector holds: one of the collectors below with a vote, the
    // caller's own collector without. That collector has to live as long as this list is used.
    std::vector<const TeletextPage*> pages;
    // Entry i belongs to pages[i], so the two lists must grow together. The entries point into the
    // result of the SquashReading, which must stay unchanged meanwhile.
    std::vector<const SquashedSubpage*> votes;  // beside pages; null without --squash
    // Held by pointer so that a collector keeps its address when this vector grows; held by value,
    // growth would move it away from under the pointers in pages.
    std::vector<std::unique_ptr<PageCollector>> collectors;  // one per subpage of a vote
    BroadcastDataCollector service;
    std::string names;  // of the inputs, for messages
};

// Fills shown in one of two ways: with --squash from the vote, leaving collector untouched,
// otherwise straight from the packets, leaving reading untouched. Both are the caller's because
// shown keeps pointers into them after this returns.
void ReadPages(const PagesOptions& o, ShownPages& shown, PageCollector& collector, SquashReading& reading) {
    if (o.squash) {
        reading = SquashInputs(o.input, o.squashSettings);
        for (const Packet& p : reading.result.service) shown.service.Add(p);
        // Each subpage a page of its own: two of one page number (other text
        // another day) stay apart.
        for (const SquashedSubpage& sub : reading.result.subpages) {
            auto& c = *shown.collectors.emplace_back(std::make_unique<PageCollector>());
            // The service packets go into every collector, ahead of the subpage's own: a collector
            // that serves one subpage would otherwise never see them.
            for (const Packet& p : reading.result.service) c.Add(p);
            for (const Packet& p : sub.packets) c.Add(p);
            for (const TeletextPage* page : c.Pages()) {
                shown.pages.push_back(page);
                // Pushed once for each page, not once for each subpage, so that the lists stay
                // level whatever number of pages the collector makes.
                shown.votes.push_back(&sub);
            }
        }
        for (const std::string& name : reading.names) shown.names += (shown.names.empty() ? "" : ", ") + name;
        return;
    }
    // One feeder and one collector serve all the inputs, so pages gather across them; EndInput
    // below marks where one recording stops and the next starts.
    PageFeeder feeder(collector, shown.service);
    for (const std::string& input : PacketInputs(o.input)) {
        const auto source = OpenPacketSource(o.input, input);
        source->Packets(feeder);
        collector.EndInput();
        shown.names += (shown.names.empty() ? "" : ", ") + source->Name();
    }
    for (const TeletextPage* page : collector.Pages()) {
        shown.pages.push_back(page);
        // The null keeps votes as long as pages, as RunPages reads both with one index, and tells
        // it that the page was received and not voted.
        shown.votes.push_back(nullptr);
    }
}

// Gives a title to the cells that have a vote and whose vote is doubtful, at the vote's own row
// and column. The other cells keep the title a new CellTitles has.
CellTitles DoubtfulCells(const SquashedSubpage& sub) {
    CellTitles titles;
    const CellVotes votes = VotesOfCells(sub);
    for (size_t r = 0; r < votes.size(); ++r)
        for (size_t c = 0; c < votes[r].size(); ++c)
            if (votes[r][c] && votes[r][c]->Doubtful()) titles[r][c] = "doubtful: " + VoteText(*votes[r][c]);
    return titles;
}

// "P100-0000.tti", and for a second subpage of the same number and subcode
// (the vote's other text) "P100-0000-2.tti".
std::string NumberedName(std::string name, unsigned nth) {
    if (nth < 2) return name;
    // The name must have a dot, or the second substr would throw. For "P100-0000.tti" the dot is
    // at 9, so with nth 2 the parts are "P100-0000", "-2" and ".tti".
    const auto dot = name.rfind('.');
    return name.substr(0, dot) + fmt::format("-{}", nth) + name.substr(dot);
}

}  // namespace

// Checks the page number and the output first, so that a mistake in the options shows before a
// long decode. Then it reads all inputs, narrows the pages to the one asked for, and writes files
// into a directory or text to the output.
void RunPages(const PagesOptions& o) {
    std::optional<std::pair<int, int>> wanted;
    if (o.page) {
        wanted = ParsePageNumber(*o.page);
        if (!wanted) throw UsageError(fmt::format("'{}' is not a page number: {}, such as 100 or 1A0", *o.page, kPageNumberRule));
    }
    const bool tti = o.format == PagesFormat::Tti;
    if (tti && o.output == "-") throw UsageError("--format tti writes one file per subpage: name a directory with -o");
    // These three stay alive until the run ends: the lists made below hold pointers into
    // collector, reading and the collectors inside shown.
    ShownPages shown;
    PageCollector collector;
    SquashReading reading;
    ReadPages(o, shown, collector, reading);

    std::vector<const TeletextPage*> pages;
    std::vector<const SquashedSubpage*> votes;
    // Filters pages and votes in the same step, so that entry i of one still belongs to entry i of
    // the other.
    for (size_t i = 0; i < shown.pages.size(); ++i) {
        const TeletextPage* page = shown.pages[i];
        if (wanted && !(page->magazine == wanted->first && page->page == wanted->second)) continue;
        pages.push_back(page);
        votes.push_back(shown.votes[i]);
    }
    if (wanted && pages.empty()) throw InputError(fmt::format("page {} is not in {}", *o.page, shown.names));
    // Nothing to show is bad input, as a page asked for and missing is.
    if (pages.empty()) throw InputError(fmt::format("no teletext page was found in {}", shown.names));
    // Goes to standard error, so that page text on standard output stays free of it. It covers the
    // whole vote, also when --page picked a single page.
    if (o.squash) fmt::print(stderr, "{}", SquashSummary(reading.result));

    if (o.htmlDirectory || tti) {
        // Tti is tested first, so htmlDirectory is dereferenced only when the condition above
        // found it set.
        const std::string directory = tti ? o.output : *o.htmlDirectory;
        MakeDirectory(directory);
        size_t written = 0;
        if (tti) {
            // Counts how often each plain file name has come up, so that later subpages do not
            // overwrite earlier ones.
            std::map<std::string, unsigned> named;
            for (size_t i = 0; i < pages.size(); ++i) {
                const TeletextPage& page = *pages[i];
                const std::string number = PageNumberText(page.magazine, page.page);
                const std::string description =
                    votes[i] ? fmt::format("{}, voted from {} transmission{} in {}", number, votes[i]->transmissions,
                                           votes[i]->transmissions == 1 ? "" : "s", shown.names)
                             : fmt::format("{}, received {} time{} in {}", number, page.transmissions,
                                           page.transmissions == 1 ? "" : "s", shown.names);
                // The count is raised before use: the first page of a name gets 1 and keeps the
                // plain name, the second gets 2 and becomes "-2".
                const std::string name = NumberedName(TtiFileName(page), ++named[TtiFileName(page)]);
                WriteWholeFile(directory + "/" + name, PageTti(page, description));
                ++written;
            }
        } else {
            // Two subpages of one number and subcode (the vote's other text)
            // would share a file name and the links to it: the later text,
            // the one a receiver shows last, is written.
            std::vector<const TeletextPage*> html;
            std::vector<const SquashedSubpage*> htmlVotes;
            for (size_t i = 0; i < pages.size(); ++i) {
                // Compares with the next page only, so pages that share a file name have to stand
                // side by side in the list. Of three in a row the first two are skipped and the
                // third is written.
                if (i + 1 < pages.size() && PageFileName(*pages[i + 1]) == PageFileName(*pages[i])) continue;
                html.push_back(pages[i]);
                htmlVotes.push_back(votes[i]);
            }
            for (size_t i = 0; i < html.size(); ++i) {
                // A named variable because PageHtml takes its address; it has to live through that
                // call.
                const CellTitles marked = htmlVotes[i] ? DoubtfulCells(*htmlVotes[i]) : CellTitles{};
                WriteWholeFile(directory + "/" + PageFileName(*html[i]),
                               PageHtml(*html[i], o.render, html, htmlVotes[i] ? &marked : nullptr));
            }
            // Built from the filtered list, so the index names just the pages written above. The
            // count that follows leaves index.html itself out.
            WriteWholeFile(directory + "/index.html", IndexHtml(html, o.render, shown.service.Text()));
            written = html.size();
        }
        fmt::print(stderr, "{} page{} written to {}/{}\n", written, written == 1 ? "" : "s", directory,
                   tti ? "" : " (open index.html)");
        return;
    }
    OutputFile out(o.output);
    // The service text heads the output, also when --page asks for one page; without any, no empty
    // line is written.
    if (const std::string text = shown.service.Text(); !text.empty()) out.Write(text + "\n");
    for (size_t i = 0; i < pages.size(); ++i) {
        const TeletextPage* page = pages[i];
        const std::string number = PageNumberText(page->magazine, page->page);
        if (votes[i]) {
            out.Write(fmt::format("== page {} subcode {:04X}, voted from {} transmission{}, {} byte{} doubtful\n", number,
                                  page->subcode, votes[i]->transmissions, votes[i]->transmissions == 1 ? "" : "s",
                                  votes[i]->doubtful, votes[i]->doubtful == 1 ? "" : "s"));
        } else {
            out.Write(fmt::format("== page {} subcode {:04X}, received {} time{}\n", number, page->subcode,
                                  page->transmissions, page->transmissions == 1 ? "" : "s"));
        }
        out.Write(PageText(*page, o.render));
        if (const std::string links = LinksText(page->links); !links.empty()) out.Write(links + "\n");
        if (const std::string note = SubtitlePageNote(*page); !note.empty()) out.Write(note + "\n");
        out.Write("\n");
    }
    // Comes after the last write, so an exception on the way leaves the output uncommitted.
    out.Commit();
}

}  // namespace teleslice
