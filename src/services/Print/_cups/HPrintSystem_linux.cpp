// The printing system on CUPS: destinations, their media and attributes, and jobs sent as PDF.
#include "services/Print/_core/HPrintSystem.h"
#include "services/Print/_cups/HPdfCanvas_linux.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A scheduler that does not accept the connection within this time is taken as absent.
constexpr int connectTimeoutMs = 5000;

// The scheduler's host or socket, used only in reasons.
std::string serverName() {
    const char* server = cupsServer();
    return server != nullptr ? server : "";
}

struct Connection {
    http_t* http = nullptr;

    // A blocking connection with a 5-second timeout. On failure `http` stays null, which
    // Destination::find and printers check before use.
    Connection()
        : http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            connectTimeoutMs, nullptr)) {}
    ~Connection() {
        if (http != nullptr)
            httpClose(http);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// The option as the destination lists it; empty when it is not listed.
std::string optionOf(const cups_dest_t& dest, const char* name) {
    // Reads the printer attributes that CUPS copied into the destination's options, such as
    // "printer-state".
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value != nullptr ? value : "";
}

// A destination with its detailed attributes.
struct Destination {
    // Declared first so that it is destroyed last, keeping the connection open while `info` and
    // `dest` are freed.
    Connection connection;
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;

    Destination() = default;
    ~Destination() {
        if (info != nullptr)
            cupsFreeDestInfo(info);
        if (dest != nullptr)
            cupsFreeDests(1, dest);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // "name" or "name/instance".
    HPrintStatus find(const std::string& printerName) {
        if (connection.http == nullptr)
            return HPrintStatus::failed(HPrintOutcome::NoPrinter,
                                        "no scheduler at " + serverName());
        // "Office/draft" gives name "Office" and instance "draft". Without a slash, substr(0,
        // npos) takes the whole string and the instance is empty.
        const auto slash = printerName.find('/');
        const std::string name = printerName.substr(0, slash);
        const std::string instance =
            slash == std::string::npos ? std::string() : printerName.substr(slash + 1);
        // An empty name, such as "" or "/draft", is not looked up and ends as NoPrinter.
        if (!name.empty())
            dest = cupsGetNamedDest(connection.http, name.c_str(),
                                    instance.empty() ? nullptr : instance.c_str());
        if (dest == nullptr)
            return HPrintStatus::failed(HPrintOutcome::NoPrinter, "no printer " + printerName);
        // Fetches the printer's supported and default values, which supported() and byDefault()
        // query.
        info = cupsCopyDestInfo(connection.http, dest);
        if (info == nullptr)
            return HPrintStatus::failed(HPrintOutcome::Failed, std::string("printer attributes: ") +
                                                                   cupsLastErrorString());
        return {};
    }

    // Null when the printer does not list the option.
    ipp_attribute_t* supported(const char* option) const {
        return cupsFindDestSupported(connection.http, dest, info, option);
    }
    ipp_attribute_t* byDefault(const char* option) const {
        return cupsFindDestDefault(connection.http, dest, info, option);
    }
    // The first value of the option's default as text; empty when it has none.
    std::string byDefaultText(const char* option) const {
        ipp_attribute_t* value = byDefault(option);
        // ippGetString gives null for values that are not text, so those count as having no
        // default.
        const char* word = value != nullptr ? ippGetString(value, 0, nullptr) : nullptr;
        return word != nullptr ? word : "";
    }
    std::string option(const char* name) const { return optionOf(*dest, name); }
};

// A null attribute yields an empty list, and values that are not text are skipped.
std::vector<std::string> stringsOf(ipp_attribute_t* attribute) {
    std::vector<std::string> out;
    for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i)
        if (const char* value = ippGetString(attribute, i, nullptr); value != nullptr)
            out.emplace_back(value);
    return out;
}

// Maps the IPP sides keywords to the words of the job options; anything else, including an empty
// default, gives an empty word.
std::string sidesWord(const std::string& sides) {
    if (sides == CUPS_SIDES_ONE_SIDED)
        return "none";
    if (sides == CUPS_SIDES_TWO_SIDED_PORTRAIT)
        return "longEdge";
    if (sides == CUPS_SIDES_TWO_SIDED_LANDSCAPE)
        return "shortEdge";
    return "";
}

// 600 by 600 per inch gives "600dpi" and 600 by 300 gives "600x300dpi"; any unit other than per
// inch is written as "dpcm".
std::string resolutionText(ipp_attribute_t* attribute, int index) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int down = 0;
    const int across = ippGetResolution(attribute, index, &down, &units);
    const std::string unit = units == IPP_RES_PER_INCH ? "dpi" : "dpcm";
    return across == down ? std::to_string(across) + unit
                          : std::to_string(across) + "x" + std::to_string(down) + unit;
}

// The numeric IPP printer-state values as text: 3 idle, 4 printing, 5 stopped; any other value
// gives an empty word.
std::string stateWord(const std::string& state) {
    if (state == "3")
        return "idle";
    if (state == "4")
        return "printing";
    if (state == "5")
        return "stopped";
    return "";
}

// Hundredths of a millimetre rounded to tenths: 29700 gives 2970 and 14852 gives 1485.
std::int32_t tenths(int hundredths) {
    return static_cast<std::int32_t>(std::lround(hundredths / 10.0));
}

// Hundredths of a millimetre in a PPD's points (1/72 inch).
int hundredthsOf(float points) {
    // An A4 width of 595.28 PPD points gives 595.28 × 2540/72 ≈ 21000.16, rounded to 21000
    // hundredths.
    return static_cast<int>(std::lround(points * 2540.0 / 72.0));
}

// "148.52" for 14852 hundredths of a millimetre, "100" for 10000.
std::string millimetres(int hundredths) {
    // The whole millimetres, then the remainder with a trailing zero dropped: 14850 gives "148.5"
    // and 10005 gives "100.05".
    std::string text = std::to_string(hundredths / 100);
    if (const int rest = hundredths % 100; rest != 0)
        text += rest % 10 == 0 ? "." + std::to_string(rest / 10)
                               : (rest < 10 ? ".0" : ".") + std::to_string(rest);
    return text;
}

// A size as IPP names it, in hundredths of a millimetre.
struct Media {
    // The IPP media name, with width and length in hundredths of a millimetre.
    std::string pwgName;
    int width = 0;
    int length = 0;
};

// The sizes that the destination lists, and the range of custom sizes it takes (both empty when it
// takes none).
struct MediaList {
    std::vector<Media> named;
    Media customMin;
    Media customMax;
};

// Sorts the printer's IPP media list. Names that pwgMediaForPWG cannot parse are dropped. The
// custom_min_ and custom_max_ entries set the custom range, which stays at zero when they are
// absent; customPaper tests for that.
MediaList mediaOf(const Destination& destination) {
    MediaList list;
    for (const std::string& pwgName : stringsOf(destination.supported(CUPS_MEDIA))) {
        const pwg_media_t* media = pwgMediaForPWG(pwgName.c_str());
        if (media == nullptr)
            continue;
        Media size{pwgName, media->width, media->length};
        // rfind from position 0 is a prefix test.
        if (pwgName.rfind("custom_min_", 0) == 0)
            list.customMin = std::move(size);
        else if (pwgName.rfind("custom_max_", 0) == 0)
            list.customMax = std::move(size);
        else
            list.named.push_back(std::move(size));
    }
    return list;
}

// The listed size nearest to this one, at most a millimetre off on either side; null when none
// is. CUPS lists a PPD's sizes under the standard name of a size within its tolerance.
const Media* nearestMedia(const std::vector<Media>& named, int width, int length) {
    // 100 hundredths is one millimetre.
    constexpr int tolerance = 100;
    const Media* nearest = nullptr;
    int nearestOff = 0;
    for (const Media& media : named) {
        const int across = std::abs(media.width - width);
        const int down = std::abs(media.length - length);
        if (across > tolerance || down > tolerance)
            continue;
        // The distance is width plus length difference, and only a strictly smaller one replaces
        // the match, so ties keep the first listed. A PPD size of 20990 by 29690 is 20 off A4 and
        // matches it.
        if (nearest == nullptr || across + down < nearestOff) {
            nearest = &media;
            nearestOff = across + down;
        }
    }
    return nearest;
}

// The queue's PPD, which holds the printer's own names for its papers. The PPD interface of
// libcups is marked deprecated in favour of IPP attributes, which lack those names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Ppd {
    ppd_file_t* file = nullptr; // null when the queue has no PPD (an IPP printer)

    Ppd() = default;
    ~Ppd() {
        if (file != nullptr)
            ppdClose(file);
    }
    Ppd(const Ppd&) = delete;
    Ppd& operator=(const Ppd&) = delete;

    // Fetches the PPD of the destination's queue from the scheduler.
    HPrintStatus load(const Destination& destination) {
        // The name without the instance, since the PPD belongs to the queue.
        const std::string printer = destination.dest->name;
        std::string reason;
        const int fd = hcups::temporaryFile(reason);
        if (fd < 0)
            return HPrintStatus::failed(HPrintOutcome::Failed, reason);
        const http_status_t got =
            cupsGetFd(destination.connection.http, ("/printers/" + printer + ".ppd").c_str(), fd);
        // Not found means the queue has no PPD. This is success with `file` left null, and callers
        // fall back to the IPP names.
        if (got == HTTP_STATUS_NOT_FOUND) {
            ::close(fd);
            return {};
        }
        // Rewinds the file that cupsGetFd wrote to. cupsFileOpenFd then owns `fd`, and
        // cupsFileClose closes it.
        cups_file_t* text = got == HTTP_STATUS_OK && ::lseek(fd, 0, SEEK_SET) == 0
                                ? cupsFileOpenFd(fd, "r")
                                : nullptr;
        if (text == nullptr) {
            ::close(fd);
            return HPrintStatus::failed(HPrintOutcome::Failed,
                                        "the PPD of " + printer + ": " + httpStatus(got));
        }
        file = ppdOpen2(text);
        cupsFileClose(text);
        if (file == nullptr) {
            int line = 0;
            const ppd_status_t error = ppdLastError(&line);
            return HPrintStatus::failed(HPrintOutcome::Failed, "the PPD of " + printer + ", line " +
                                                                   std::to_string(line) + ": " +
                                                                   ppdErrorString(error));
        }
        return {};
    }

    // The PageSize option's default keyword, such as "A4". Only called while `file` is loaded.
    std::string defaultSize() const {
        const ppd_option_t* pageSize = ppdFindOption(file, "PageSize");
        return pageSize != nullptr ? pageSize->defchoice : "";
    }
};
#pragma GCC diagnostic pop

// `name` is the printer's own name and sizes become tenths; the display name falls back to that
// name when CUPS cannot localize the size.
HPaperInfo paperOf(const Destination& destination, std::string name, const Media& media,
                   bool isDefault) {
    HPaperInfo paper;
    paper.name = std::move(name);
    paper.pwgName = media.pwgName;
    paper.width = tenths(media.width);
    paper.height = tenths(media.length);
    paper.displayName = paper.name;
    cups_size_t size{};
    // Finding the size by its IPP name gives CUPS what it needs to produce the text it shows
    // users.
    if (cupsGetDestMediaByName(destination.connection.http, destination.dest, destination.info,
                               media.pwgName.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size))
        if (const char* shown =
                cupsLocalizeDestMedia(destination.connection.http, destination.dest,
                                      destination.info, CUPS_MEDIA_FLAGS_DEFAULT, &size))
            paper.displayName = shown;
    paper.isDefault = isDefault;
    return paper;
}

// The destination's papers under the printer's own names: the PPD's page sizes, in its order,
// where the queue has a PPD, else the sizes that IPP lists.
std::vector<HPaperInfo> papersOf(const Destination& destination, const Ppd& ppd,
                                 const MediaList& media) {
    std::vector<HPaperInfo> papers;
    // Without a PPD the IPP name serves as both `name` and `pwgName`, and the default is the entry
    // equal to the media default.
    if (ppd.file == nullptr) {
        const std::string defaultMedia = destination.byDefaultText(CUPS_MEDIA);
        for (const Media& size : media.named)
            papers.push_back(
                paperOf(destination, size.pwgName, size, size.pwgName == defaultMedia));
        return papers;
    }
    const std::string defaultSize = ppd.defaultSize();
    for (int i = 0; i < ppd.file->num_sizes; ++i) {
        const ppd_size_t& size = ppd.file->sizes[i];
        // The PPD's variable size, which "userSize" asks for.
        if (::strcasecmp(size.name, "Custom") == 0)
            continue;
        Media own{"", hundredthsOf(size.width), hundredthsOf(size.length)};
        // Gives the PPD size the IPP name that CUPS lists it under. When none is within a
        // millimetre, a custom_ name is built from the PPD size itself.
        const Media* listed = nearestMedia(media.named, own.width, own.length);
        if (listed == nullptr) {
            std::array<char, 128> name{};
            pwgFormatSizeName(name.data(), name.size(), "custom", nullptr, own.width, own.length,
                              nullptr);
            own.pwgName = name.data();
            listed = &own;
        }
        // The default is matched on the PPD keyword, not on the IPP name.
        papers.push_back(paperOf(destination, size.name, *listed, defaultSize == size.name));
    }
    return papers;
}

// A job option and its value.
using Setting = std::pair<std::string, std::string>;

// Sends a finished PDF to the destination as one job.
HPrintStatus sendJob(Destination& destination, const std::string& title,
                     const std::vector<Setting>& settings, int fd, int& jobId) {
    // Creates the job, starts its single document, streams the file in 64 KiB pieces and finishes.
    // Any failure after creation cancels the job so that none is left waiting.
    http_t* http = destination.connection.http;
    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : settings)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    const ipp_status_t created = cupsCreateDestJob(http, destination.dest, destination.info, &jobId,
                                                   title.c_str(), count, options);
    // The options are freed before the result is checked, since both paths need that.
    cupsFreeOptions(count, options);
    // Statuses up to successful-ok-conflicting-attributes still count as created; anything higher,
    // or no job id, is a failure.
    if (created > IPP_STATUS_OK_CONFLICTING || jobId <= 0)
        return HPrintStatus::failed(HPrintOutcome::Failed,
                                    std::string("create job: ") + cupsLastErrorString());
    const auto failed = [&](const std::string& step) {
        const std::string reason = step + ": " + cupsLastErrorString();
        cupsCancelDestJob(http, destination.dest, jobId);
        return HPrintStatus::failed(HPrintOutcome::Failed, reason);
    };
    // The final 1 marks this as the job's last document, so finishing it closes the job.
    if (cupsStartDestDocument(http, destination.dest, destination.info, jobId, title.c_str(),
                              CUPS_FORMAT_PDF, 0, nullptr, 1) != HTTP_STATUS_CONTINUE)
        return failed("start document");
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const std::string reason = std::string("read: ") + std::strerror(errno);
            // Ends the open request before cancelling, so that the cancel can use the connection.
            cupsFinishDestDocument(http, destination.dest, destination.info);
            cupsCancelDestJob(http, destination.dest, jobId);
            return HPrintStatus::failed(HPrintOutcome::Failed, reason);
        }
        if (got == 0)
            break;
        if (cupsWriteRequestData(http, buffer.data(), static_cast<std::size_t>(got)) !=
            HTTP_STATUS_CONTINUE)
            return failed("send document");
    }
    if (cupsFinishDestDocument(http, destination.dest, destination.info) >
        IPP_STATUS_OK_CONFLICTING)
        return failed("finish document");
    return {};
}

// The option that asks CUPS for a paper of the job's custom size: the PPD's custom page size
// where the queue has a PPD, else a custom IPP size. NoPaperSize when the printer takes none of
// that size.
HPrintStatus customPaper(const HPrintJobSetup& setup, const Ppd& ppd, const MediaList& media,
                         Setting& paper) {
    // The setup is in tenths and IPP sizes are in hundredths, so 2100 becomes 21000.
    const int across = setup.customWidth * 10;
    const int down = setup.customHeight * 10;
    // A zero maximum width means the printer listed no custom_max_ entry.
    if (media.customMax.width == 0)
        return HPrintStatus::failed(HPrintOutcome::NoPaperSize,
                                    setup.printerName + " takes no custom paper size");
    if (across < media.customMin.width || across > media.customMax.width ||
        down < media.customMin.length || down > media.customMax.length)
        return HPrintStatus::failed(HPrintOutcome::NoPaperSize,
                                    setup.printerName + " takes custom paper from " +
                                        millimetres(media.customMin.width) + " by " +
                                        millimetres(media.customMin.length) + " to " +
                                        millimetres(media.customMax.width) + " by " +
                                        millimetres(media.customMax.length) + " mm");
    if (ppd.file != nullptr) {
        // The PPD custom-size choice: 2100 by 1000 tenths gives "Custom.210x100mm".
        paper = {"PageSize", "Custom." + millimetres(across) + "x" + millimetres(down) + "mm"};
        return {};
    }
    std::array<char, 128> name{};
    // A custom_ IPP media name built from the size in hundredths, written in millimetres.
    pwgFormatSizeName(name.data(), name.size(), "custom", nullptr, across, down, "mm");
    paper = {CUPS_MEDIA, name.data()};
    return {};
}

// Holds the checked setup, the paper option and the canvas from open. Drawing goes straight to the
// canvas, and submit turns the finished PDF into a CUPS job. Destroying the document destroys the
// canvas, which discards the file.
class HCupsDocument : public HPrintDocument {
public:
    HCupsDocument(HPrintJobSetup setup, Setting paper, std::int32_t width, std::int32_t height,
                  std::unique_ptr<HPdfCanvas> canvas)
        : setup(std::move(setup)), paper(std::move(paper)), width(width), height(height),
          canvas(std::move(canvas)) {}

    void pageSize(std::int32_t& pageWidth, std::int32_t& pageHeight) const override {
        pageWidth = width;
        pageHeight = height;
    }
    HPrintStatus startPage() override { return canvas->startPage(); }
    HPrintStatus fillPage(std::uint32_t rgb) override { return canvas->fillPage(rgb); }
    HPrintStatus drawImage(std::string_view bytes, const HPrintBox& box) override {
        return canvas->drawImage(bytes, box);
    }
    HPrintStatus drawText(const HPrintJobText& text) override { return canvas->drawText(text); }
    HPrintStatus endPage() override { return canvas->endPage(); }

    // Looks the destination up again with a fresh connection, so a printer removed after open
    // fails here as NoPrinter.
    HPrintStatus submit(int& printerJobId) override {
        int fd = -1;
        if (const HPrintStatus finished = canvas->finish(fd); !finished.done())
            return finished;
        Destination destination;
        if (const HPrintStatus found = destination.find(setup.printerName); !found.done())
            return found;
        std::vector<Setting> settings{paper};
        switch (setup.sides) {
        case HPrintSides::PrinterDefault:
            break;
        case HPrintSides::OneSided:
            settings.emplace_back(CUPS_SIDES, CUPS_SIDES_ONE_SIDED);
            break;
        case HPrintSides::LongEdge:
            settings.emplace_back(CUPS_SIDES, CUPS_SIDES_TWO_SIDED_PORTRAIT);
            break;
        case HPrintSides::ShortEdge:
            settings.emplace_back(CUPS_SIDES, CUPS_SIDES_TWO_SIDED_LANDSCAPE);
            break;
        }
        // Zero leaves the copy count to the printer's default.
        if (setup.copies > 0)
            settings.emplace_back(CUPS_COPIES, std::to_string(setup.copies));
        const std::string title = setup.jobName.empty() ? "document" : setup.jobName;
        // `fd` still belongs to the canvas, which closes it when the document goes.
        return sendJob(destination, title, settings, fd, printerJobId);
    }

private:
    const HPrintJobSetup setup;
    const Setting paper; // the option that gives CUPS the paper
    const std::int32_t width;
    const std::int32_t height;
    const std::unique_ptr<HPdfCanvas> canvas;
};

class HCupsPrintSystem : public HPrintSystem {
public:
    HPrintStatus printers(std::vector<HPrinterInfo>& out) override {
        Connection connection;
        // No scheduler is not an error: the status is Done with an empty list, and the reason says
        // where the server was looked for.
        if (connection.http == nullptr) {
            HPrintStatus none;
            none.reason = "no scheduler at " + serverName();
            return none;
        }
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(connection.http, &dests);
        // Zero destinations with no error, or with not-found, means a scheduler without printers
        // and gives an empty list.
        if (count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING &&
            cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            return HPrintStatus::failed(HPrintOutcome::Failed,
                                        std::string("printers: ") + cupsLastErrorString());
        for (int i = 0; i < count; ++i) {
            const cups_dest_t& dest = dests[i];
            HPrinterInfo printer;
            printer.name = dest.name;
            // Instances are listed as "name/instance", the form that Destination::find splits.
            if (dest.instance != nullptr)
                printer.name += std::string("/") + dest.instance;
            printer.description = optionOf(dest, "printer-info");
            printer.location = optionOf(dest, "printer-location");
            printer.makeAndModel = optionOf(dest, "printer-make-and-model");
            printer.state = stateWord(optionOf(dest, "printer-state"));
            printer.stateMessage = optionOf(dest, "printer-state-message");
            printer.accepting = optionOf(dest, "printer-is-accepting-jobs") == "true";
            printer.isDefault = dest.is_default != 0;
            out.push_back(std::move(printer));
        }
        cupsFreeDests(count, dests);
        return {};
    }

    HPrintStatus papers(const std::string& printerName, std::vector<HPaperInfo>& out) override {
        Destination destination;
        if (const HPrintStatus found = destination.find(printerName); !found.done())
            return found;
        // The PPD is needed only for the printer's own paper names; a queue without one loads fine
        // with `file` null.
        Ppd ppd;
        if (const HPrintStatus loaded = ppd.load(destination); !loaded.done())
            return loaded;
        out = papersOf(destination, ppd, mediaOf(destination));
        return {};
    }

    HPrintStatus capabilities(const std::string& printerName, HPrinterCapabilities& out) override {
        Destination destination;
        if (const HPrintStatus found = destination.find(printerName); !found.done())
            return found;
        out.color = ippContainsString(destination.supported(CUPS_PRINT_COLOR_MODE),
                                      CUPS_PRINT_COLOR_MODE_COLOR) != 0;
        out.bothSides.clear();
        for (const std::string& sides : stringsOf(destination.supported(CUPS_SIDES)))
            if (const std::string word = sidesWord(sides); !word.empty())
                out.bothSides.push_back(word);
        // True when more than one sides value maps to a word, i.e. one-sided plus at least one
        // two-sided mode.
        out.duplex = out.bothSides.size() > 1;
        if (ipp_attribute_t* copies = destination.supported(CUPS_COPIES))
            out.copiesMin = ippGetRange(copies, 0, &out.copiesMax);
        if (ipp_attribute_t* resolutions = destination.supported("printer-resolution"))
            for (int i = 0; i < ippGetCount(resolutions); ++i)
                out.resolutions.push_back(resolutionText(resolutions, i));
        if (ipp_attribute_t* orientations = destination.supported(CUPS_ORIENTATION))
            for (int i = 0; i < ippGetCount(orientations); ++i)
                if (const char* name =
                        ippEnumString(CUPS_ORIENTATION, ippGetInteger(orientations, i)))
                    out.orientations.emplace_back(name);
        return {};
    }

    HPrintStatus driver(const std::string& printerName, HPrinterDriver& out) override {
        Destination destination;
        if (const HPrintStatus found = destination.find(printerName); !found.done())
            return found;
        out.makeAndModel = destination.option("printer-make-and-model");
        out.device = destination.option("device-uri");
        out.uri = destination.option("printer-uri-supported");
        return {};
    }

    HPrintStatus defaults(const std::string& printerName, HPrinterDefaults& out) override {
        Destination destination;
        if (const HPrintStatus found = destination.find(printerName); !found.done())
            return found;
        Ppd ppd;
        if (const HPrintStatus loaded = ppd.load(destination); !loaded.done())
            return loaded;
        // The default paper is given under the same names that papers() lists and open() accepts.
        for (const HPaperInfo& paper : papersOf(destination, ppd, mediaOf(destination)))
            if (paper.isDefault) {
                out.paperName = paper.name;
                break;
            }
        if (ipp_attribute_t* copies = destination.byDefault(CUPS_COPIES))
            out.copies = ippGetInteger(copies, 0);
        out.bothSides = sidesWord(destination.byDefaultText(CUPS_SIDES));
        // The value tag is checked because the default may not be an enum, for example an
        // out-of-band value.
        if (ipp_attribute_t* orientation = destination.byDefault(CUPS_ORIENTATION);
            orientation != nullptr && ippGetValueTag(orientation) == IPP_TAG_ENUM)
            if (const char* name = ippEnumString(CUPS_ORIENTATION, ippGetInteger(orientation, 0)))
                out.orientation = name;
        out.colorMode = destination.byDefaultText(CUPS_PRINT_COLOR_MODE);
        if (ipp_attribute_t* resolution = destination.byDefault("printer-resolution"))
            out.resolution = resolutionText(resolution, 0);
        return {};
    }

    HPrintStatus open(const HPrintJobSetup& setup,
                      std::unique_ptr<HPrintDocument>& document) override {
        Destination destination;
        if (const HPrintStatus found = destination.find(setup.printerName); !found.done())
            return found;
        Ppd ppd;
        if (const HPrintStatus loaded = ppd.load(destination); !loaded.done())
            return loaded;
        const MediaList media = mediaOf(destination);
        Setting paper;
        // A custom size is drawn at the setup's own width and height; a named paper replaces these
        // below.
        std::int32_t width = setup.customWidth;
        std::int32_t height = setup.customHeight;
        if (setup.customWidth > 0) {
            if (const HPrintStatus taken = customPaper(setup, ppd, media, paper); !taken.done())
                return taken;
        } else {
            const std::vector<HPaperInfo> papers = papersOf(destination, ppd, media);
            const auto listed =
                std::find_if(papers.begin(), papers.end(), [&](const HPaperInfo& each) {
                    // A paper matches by the printer's name, its IPP name or its display name; the
                    // first match in papersOf's order wins.
                    return each.name == setup.paperName || each.pwgName == setup.paperName ||
                           each.displayName == setup.paperName;
                });
            if (listed == papers.end())
                return HPrintStatus::failed(HPrintOutcome::NoPaper, "no paper " + setup.paperName +
                                                                        " on " + setup.printerName);
            // With a PPD, the job asks for PageSize with the PPD keyword; otherwise it asks for
            // media with the IPP name.
            paper = ppd.file != nullptr ? Setting{"PageSize", listed->name}
                                        : Setting{CUPS_MEDIA, listed->pwgName};
            width = listed->width;
            height = listed->height;
        }
        // Only the canvas is turned, so A4 becomes 2970 by 2100 tenths, while the paper option
        // stays as listed.
        if (setup.orientation == HPrintOrientation::Landscape)
            std::swap(width, height);
        std::string reason;
        std::unique_ptr<HPdfCanvas> canvas = HPdfCanvas::create(width, height, reason);
        if (canvas == nullptr)
            return HPrintStatus::failed(HPrintOutcome::Failed, reason);
        document = std::make_unique<HCupsDocument>(setup, std::move(paper), width, height,
                                                   std::move(canvas));
        return {};
    }
};

} // namespace

// Exported by name so that the host can find it in the loaded module; the single static system
// lives for the rest of the process.
extern "C" __attribute__((visibility("default"))) HPrintSystem* taviroPrint() {
    static HCupsPrintSystem system;
    return &system;
}
