// The printing system on CUPS: destinations, their media and attributes, and jobs sent as PDF.
#include "HPdfCanvas_linux.h"
#include "HPrintSystem.h"

#include <cups/cups.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// A scheduler that does not accept the connection within this time is taken as absent.
constexpr int connectTimeoutMs = 5000;

std::string serverName() {
    const char* server = cupsServer();
    return server != nullptr ? server : "";
}

struct Connection {
    http_t* http = nullptr;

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
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value != nullptr ? value : "";
}

// A destination with its detailed attributes.
struct Destination {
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
        const auto slash = printerName.find('/');
        const std::string name = printerName.substr(0, slash);
        const std::string instance =
            slash == std::string::npos ? std::string() : printerName.substr(slash + 1);
        if (!name.empty())
            dest = cupsGetNamedDest(connection.http, name.c_str(),
                                    instance.empty() ? nullptr : instance.c_str());
        if (dest == nullptr)
            return HPrintStatus::failed(HPrintOutcome::NoPrinter, "no printer " + printerName);
        info = cupsCopyDestInfo(connection.http, dest);
        if (info == nullptr)
            return HPrintStatus::failed(HPrintOutcome::Failed, std::string("printer attributes: ") +
                                                                   cupsLastErrorString());
        return {};
    }

    ipp_attribute_t* supported(const char* option) const {
        return cupsFindDestSupported(connection.http, dest, info, option);
    }
    ipp_attribute_t* byDefault(const char* option) const {
        return cupsFindDestDefault(connection.http, dest, info, option);
    }
    // The first value of the option's default as text; empty when it has none.
    std::string byDefaultText(const char* option) const {
        ipp_attribute_t* value = byDefault(option);
        const char* word = value != nullptr ? ippGetString(value, 0, nullptr) : nullptr;
        return word != nullptr ? word : "";
    }
    std::string option(const char* name) const { return optionOf(*dest, name); }
};

std::vector<std::string> stringsOf(ipp_attribute_t* attribute) {
    std::vector<std::string> out;
    for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i)
        if (const char* value = ippGetString(attribute, i, nullptr); value != nullptr)
            out.emplace_back(value);
    return out;
}

std::string sidesWord(const std::string& sides) {
    if (sides == CUPS_SIDES_ONE_SIDED)
        return "none";
    if (sides == CUPS_SIDES_TWO_SIDED_PORTRAIT)
        return "longEdge";
    if (sides == CUPS_SIDES_TWO_SIDED_LANDSCAPE)
        return "shortEdge";
    return "";
}

std::string resolutionText(ipp_attribute_t* attribute, int index) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int down = 0;
    const int across = ippGetResolution(attribute, index, &down, &units);
    const std::string unit = units == IPP_RES_PER_INCH ? "dpi" : "dpcm";
    return across == down ? std::to_string(across) + unit
                          : std::to_string(across) + "x" + std::to_string(down) + unit;
}

std::string stateWord(const std::string& state) {
    if (state == "3")
        return "idle";
    if (state == "4")
        return "printing";
    if (state == "5")
        return "stopped";
    return "";
}

std::int32_t tenths(int hundredths) {
    return static_cast<std::int32_t>(std::lround(hundredths / 10.0));
}

// The destination's media, the ranges of custom sizes left out.
std::vector<HPaperInfo> papersOf(const Destination& destination) {
    const std::string defaultMedia = destination.byDefaultText(CUPS_MEDIA);
    std::vector<HPaperInfo> papers;
    for (const std::string& pwgName : stringsOf(destination.supported(CUPS_MEDIA))) {
        if (pwgName.rfind("custom_min_", 0) == 0 || pwgName.rfind("custom_max_", 0) == 0)
            continue;
        const pwg_media_t* media = pwgMediaForPWG(pwgName.c_str());
        if (media == nullptr)
            continue;
        HPaperInfo paper;
        paper.pwgName = pwgName;
        paper.name = media->ppd != nullptr ? media->ppd : pwgName;
        paper.width = tenths(media->width);
        paper.height = tenths(media->length);
        paper.displayName = paper.name;
        cups_size_t size{};
        if (cupsGetDestMediaByName(destination.connection.http, destination.dest, destination.info,
                                   pwgName.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size))
            if (const char* shown =
                    cupsLocalizeDestMedia(destination.connection.http, destination.dest,
                                          destination.info, CUPS_MEDIA_FLAGS_DEFAULT, &size))
                paper.displayName = shown;
        paper.isDefault = pwgName == defaultMedia;
        papers.push_back(std::move(paper));
    }
    return papers;
}

// Sends a finished PDF to the destination as one job.
HPrintStatus sendJob(Destination& destination, const std::string& title,
                     const std::vector<std::pair<std::string, std::string>>& settings, int fd,
                     int& jobId) {
    http_t* http = destination.connection.http;
    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : settings)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    const ipp_status_t created = cupsCreateDestJob(http, destination.dest, destination.info, &jobId,
                                                   title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (created > IPP_STATUS_OK_CONFLICTING || jobId <= 0)
        return HPrintStatus::failed(HPrintOutcome::Failed,
                                    std::string("create job: ") + cupsLastErrorString());
    const auto failed = [&](const std::string& step) {
        const std::string reason = step + ": " + cupsLastErrorString();
        cupsCancelDestJob(http, destination.dest, jobId);
        return HPrintStatus::failed(HPrintOutcome::Failed, reason);
    };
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

class HCupsDocument : public HPrintDocument {
public:
    HCupsDocument(HPrintJobSetup setup, std::string media, std::int32_t width, std::int32_t height,
                  std::unique_ptr<HPdfCanvas> canvas)
        : setup(std::move(setup)), media(std::move(media)), width(width), height(height),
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

    HPrintStatus submit(int& printerJobId) override {
        int fd = -1;
        if (const HPrintStatus finished = canvas->finish(fd); !finished.done())
            return finished;
        Destination destination;
        if (const HPrintStatus found = destination.find(setup.printerName); !found.done())
            return found;
        std::vector<std::pair<std::string, std::string>> settings;
        if (!media.empty())
            settings.emplace_back(CUPS_MEDIA, media);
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
        if (setup.copies > 0)
            settings.emplace_back(CUPS_COPIES, std::to_string(setup.copies));
        const std::string title = setup.jobName.empty() ? "document" : setup.jobName;
        return sendJob(destination, title, settings, fd, printerJobId);
    }

private:
    const HPrintJobSetup setup;
    const std::string media; // the PWG name sent with the job; empty for a custom page
    const std::int32_t width;
    const std::int32_t height;
    const std::unique_ptr<HPdfCanvas> canvas;
};

class HCupsPrintSystem : public HPrintSystem {
public:
    HPrintStatus printers(std::vector<HPrinterInfo>& out) override {
        Connection connection;
        if (connection.http == nullptr) {
            HPrintStatus none;
            none.reason = "no scheduler at " + serverName();
            return none;
        }
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(connection.http, &dests);
        if (count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING &&
            cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            return HPrintStatus::failed(HPrintOutcome::Failed,
                                        std::string("printers: ") + cupsLastErrorString());
        for (int i = 0; i < count; ++i) {
            const cups_dest_t& dest = dests[i];
            HPrinterInfo printer;
            printer.name = dest.name;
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
        out = papersOf(destination);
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
        const std::string media = destination.byDefaultText(CUPS_MEDIA);
        const pwg_media_t* paper = media.empty() ? nullptr : pwgMediaForPWG(media.c_str());
        out.paperName = paper != nullptr && paper->ppd != nullptr ? paper->ppd : media;
        if (ipp_attribute_t* copies = destination.byDefault(CUPS_COPIES))
            out.copies = ippGetInteger(copies, 0);
        out.bothSides = sidesWord(destination.byDefaultText(CUPS_SIDES));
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
        std::string media;
        std::int32_t width = setup.customWidth;
        std::int32_t height = setup.customHeight;
        for (const HPaperInfo& paper : papersOf(destination)) {
            if (paper.name == setup.paperName || paper.pwgName == setup.paperName ||
                paper.displayName == setup.paperName) {
                media = paper.pwgName;
                if (setup.customWidth <= 0) {
                    width = paper.width;
                    height = paper.height;
                }
                break;
            }
        }
        if (media.empty() && setup.customWidth <= 0)
            return HPrintStatus::failed(HPrintOutcome::NoPaper,
                                        "no paper " + setup.paperName + " on " + setup.printerName);
        if (setup.orientation == HPrintOrientation::Landscape)
            std::swap(width, height);
        std::string reason;
        std::unique_ptr<HPdfCanvas> canvas = HPdfCanvas::create(width, height, reason);
        if (canvas == nullptr)
            return HPrintStatus::failed(HPrintOutcome::Failed, reason);
        document = std::make_unique<HCupsDocument>(setup, std::move(media), width, height,
                                                   std::move(canvas));
        return {};
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) HPrintSystem* taviroPrint() {
    static HCupsPrintSystem system;
    return &system;
}
