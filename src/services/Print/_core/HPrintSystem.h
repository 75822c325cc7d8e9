#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the print services ask of the printing system. Lengths are tenths of a millimetre and
// positions are measured from the top left corner of the page as it is printed (turned for
// landscape). The implementation (CUPS, cairo and Pango) lives in a module that the host loads on
// the first print request, so a host that never prints never maps those libraries.

// A text to draw, as `drawText` checked it.
struct HPrintJobText {
    std::string fontName;
    std::string text;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t pointSize = 12;    // 1..1000
    std::int32_t renderOptions = 0; // the sum of 1 bold, 2 italic, 4 underlined
    std::int32_t color = 0;         // 0xRRGGBB
};

enum class HPrintOutcome {
    Done,
    // The name names no printer, or no scheduler answers.
    NoPrinter,
    NoPaper,
    // A custom page size that the printer cannot take.
    NoPaperSize,
    // The image is neither PNG nor JPEG, is damaged, or is too large.
    BadImage,
    // The printing system or the renderer failed; `reason` says why.
    Failed,
};

struct HPrintStatus {
    HPrintOutcome outcome = HPrintOutcome::Done;
    std::string reason;

    bool done() const { return outcome == HPrintOutcome::Done; }
    static HPrintStatus failed(HPrintOutcome outcome, std::string reason) {
        return {outcome, std::move(reason)};
    }
};

struct HPrinterInfo {
    std::string name;
    std::string description;
    std::string location;
    std::string makeAndModel;
    std::string state; // "idle", "printing" or "stopped"
    std::string stateMessage;
    bool accepting = false;
    bool isDefault = false;
};

struct HPaperInfo {
    // The printer's own name: the PPD's media keyword ("A4") where the queue has a PPD, else the
    // IPP name.
    std::string name;
    std::string pwgName;     // the IPP name, "iso_a4_210x297mm"
    std::string displayName; // as the printing system shows it to the user
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool isDefault = false;
};

struct HPrinterCapabilities {
    bool color = false;
    bool duplex = false;
    std::int32_t copiesMin = 1;
    std::int32_t copiesMax = 1;
    std::vector<std::string> resolutions;  // "300dpi", "600x300dpi"
    std::vector<std::string> orientations; // "portrait", "landscape", ...
    std::vector<std::string> bothSides;    // "none", "longEdge", "shortEdge"
};

struct HPrinterDriver {
    std::string makeAndModel;
    std::string device; // the device URI
    std::string uri;    // the queue's URI at the scheduler
};

// The printer's defaults, in the vocabulary of the job options.
struct HPrinterDefaults {
    std::string paperName;
    std::int32_t copies = 1;
    std::string bothSides;
    std::string orientation;
    std::string colorMode; // "color" or "monochrome"
    std::string resolution;
};

enum class HPrintSides { PrinterDefault, OneSided, LongEdge, ShortEdge };
enum class HPrintOrientation { Portrait, Landscape };

// A job as `create` checked it.
struct HPrintJobSetup {
    std::string printerName;
    std::string paperName;
    std::string jobName;
    HPrintSides sides = HPrintSides::PrinterDefault;
    HPrintOrientation orientation = HPrintOrientation::Portrait;
    std::int32_t copies = 0; // 0: the printer's default
    // A page and a paper of this size (tenths of a millimetre) when both are above 0: the printer
    // is asked for a custom size, and the paper name is not looked up.
    std::int32_t customWidth = 0;
    std::int32_t customHeight = 0;
};

struct HPrintBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0; // 0: the image's own size at 96 pixels an inch
    std::int32_t height = 0;
};

// One document being drawn. The caller keeps the order (a page is started before anything is
// drawn on it); destroying a document that was not submitted discards it.
class HPrintDocument {
public:
    virtual ~HPrintDocument() = default;

    // The page as the job prints it, turned for landscape.
    virtual void pageSize(std::int32_t& width, std::int32_t& height) const = 0;
    virtual HPrintStatus startPage() = 0;
    // Fills the whole page with 0xRRGGBB.
    virtual HPrintStatus fillPage(std::uint32_t rgb) = 0;
    // PNG or JPEG bytes.
    virtual HPrintStatus drawImage(std::string_view bytes, const HPrintBox& box) = 0;
    virtual HPrintStatus drawText(const HPrintJobText& text) = 0;
    virtual HPrintStatus endPage() = 0;
    // Sends the finished document to the printer; `printerJobId` is the scheduler's job.
    virtual HPrintStatus submit(int& printerJobId) = 0;
};

class HPrintSystem {
public:
    virtual ~HPrintSystem() = default;

    // No scheduler: an empty list, done.
    virtual HPrintStatus printers(std::vector<HPrinterInfo>& out) = 0;
    virtual HPrintStatus papers(const std::string& printerName, std::vector<HPaperInfo>& out) = 0;
    virtual HPrintStatus capabilities(const std::string& printerName,
                                      HPrinterCapabilities& out) = 0;
    virtual HPrintStatus driver(const std::string& printerName, HPrinterDriver& out) = 0;
    virtual HPrintStatus defaults(const std::string& printerName, HPrinterDefaults& out) = 0;
    virtual HPrintStatus open(const HPrintJobSetup& setup,
                              std::unique_ptr<HPrintDocument>& document) = 0;
};

namespace hprint {

// The printing system, loaded on first use from the embedded module (or linked in); null when it
// cannot be loaded, which is logged.
HPrintSystem* system();

} // namespace hprint

// The entry point of the print module: defined by the module, or by a program that links it in.
extern "C" HPrintSystem* taviroPrint();
