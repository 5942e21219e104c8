// `teleslice pages`: teletext pages assembled from a capture (through the
// driver) or a T42 file, printed as text or written as HTML files.
#include "teletext/broadcast_data.h"
#include "tools/commands/commands.h"
#include "tools/errors.h"
#include "teletext/html_page.h"
#include "tools/files/io.h"
#include "teletext/pages.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace teleslice {

namespace {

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

void MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        throw InputError(fmt::format("cannot write pages into {}: it is not a directory", path));
    }
    throw InputError(fmt::format("cannot make directory {}: {}", path, std::strerror(errno)));
}

}  // namespace

void RunPages(const PagesOptions& o) {
    std::optional<std::pair<int, int>> wanted;
    if (o.page) {
        wanted = ParsePageNumber(*o.page);
        if (!wanted) throw UsageError(fmt::format("'{}' is not a page number: {}, such as 100 or 1A0", *o.page, kPageNumberRule));
    }
    const auto source = OpenPacketSource(o.input);
    PageCollector collector;
    BroadcastDataCollector service;
    PageFeeder feeder(collector, service);
    source->Packets(feeder);

    std::vector<const TeletextPage*> pages;
    for (const TeletextPage* page : collector.Pages())
        if (!wanted || (page->magazine == wanted->first && page->page == wanted->second)) pages.push_back(page);
    const std::string& name = source->Name();
    if (wanted && pages.empty()) throw InputError(fmt::format("page {} is not in {}", *o.page, name));
    // Nothing to show is bad input, as a page asked for and missing is.
    if (pages.empty()) throw InputError(fmt::format("no teletext page was found in {}", name));

    if (o.htmlDirectory) {
        MakeDirectory(*o.htmlDirectory);
        for (const TeletextPage* page : pages)
            WriteWholeFile(*o.htmlDirectory + "/" + PageFileName(*page), PageHtml(*page, o.render, pages));
        WriteWholeFile(*o.htmlDirectory + "/index.html", IndexHtml(pages, o.render, service.Text()));
        fmt::print(stderr, "{} page{} written to {}/ (open index.html)\n", pages.size(), pages.size() == 1 ? "" : "s",
                   *o.htmlDirectory);
        return;
    }
    OutputFile out(o.output);
    if (const std::string text = service.Text(); !text.empty()) out.Write(text + "\n");
    for (const TeletextPage* page : pages) {
        out.Write(fmt::format("== page {} subcode {:04X}, received {} time{}\n", PageNumberText(page->magazine, page->page),
                              page->subcode, page->transmissions, page->transmissions == 1 ? "" : "s"));
        out.Write(PageText(*page, o.render));
        if (const std::string links = LinksText(page->links); !links.empty()) out.Write(links + "\n");
        if (const std::string note = SubtitlePageNote(*page); !note.empty()) out.Write(note + "\n");
        out.Write("\n");
    }
    out.Commit();
}

}  // namespace teleslice
