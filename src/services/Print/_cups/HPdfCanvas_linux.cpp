/*
 * Renders printed pages into a PDF held in an unnamed temporary file. `HPdfCanvas::create` makes
 * the file and a cairo PDF surface whose stream callback `write` appends to it as cairo produces
 * output. A document then brackets each page with `startPage` and `endPage` and draws between them
 * with `fillPage`, `drawImage` and `drawText`, all in tenths of a millimetre. `finish` closes the
 * surface and rewrites the PDF through qpdf into a second temporary file without the pages' /Group
 * entries, then hands back that file's descriptor, rewound. Images are checked and size-capped
 * from their headers before cairo decodes anything.
 */
#include "services/Print/_cups/HPdfCanvas_linux.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Points (the PDF's unit) in a tenth of a millimetre.
constexpr double pointsPerTenth = 72.0 / 254.0;
// An image drawn without a size: 96 pixels an inch, as a browser shows it.
constexpr double tenthsPerPixel = 254.0 / 96.0;
// Decoded images are held whole: 25 million pixels (100 MB) at most.
constexpr std::uint64_t maxPixels = 25'000'000;
// Bits of `renderOptions`, tested one by one with `&` in drawText, so 5 means bold and underlined.
constexpr int bold = 1;
constexpr int italic = 2;
constexpr int underline = 4;

// A 4-byte unsigned big-endian integer, the form in which PNG stores the IHDR width and height.
std::uint32_t bigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Splits 0xRRGGBB into cairo's 0..1 channels: 0x336699 gives red 51/255 = 0.2, green 0.4 and blue
// 0.6.
void setColor(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// At least 24 bytes are required so that the width and height at offsets 16 and 20 are in range;
// the signature and the IHDR chunk type are checked, the chunk length at offset 8 is not.
bool isPng(std::string_view bytes) {
    return bytes.size() >= 24 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n" &&
           bytes.substr(12, 4) == "IHDR";
}

// Only the start-of-image marker is checked here; jpegSize then walks the segments that follow it.
bool isJpeg(std::string_view bytes) {
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// The size in a JPEG's frame header (SOFn), read by walking the markers before it.
bool jpegSize(std::string_view bytes, ImageSize& size) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Starts after the 2-byte start marker. Each segment is 0xFF, a marker byte and a 2-byte
    // big-endian length that counts itself but not the two marker bytes.
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (data[at] != 0xFF)
            return false;
        const unsigned char marker = data[at + 1];
        // A second 0xFF is fill padding, so the walk moves one byte and reads again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        // SOF0 to SOF15, less 0xC4, 0xC8 and 0xCC, which share that range but carry no frame size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The frame header holds the precision at +4, the height at +5 and the width at +7, so
            // 9 bytes must be present. For example, FF C0 00 11 08 01 E0 02 80 gives height 480
            // and width 640.
            if (length < 7 || at + 9 > bytes.size())
                return false;
            size.height = (std::uint32_t{data[at + 5]} << 8) | data[at + 6];
            size.width = (std::uint32_t{data[at + 7]} << 8) | data[at + 8];
            return size.width > 0 && size.height > 0;
        }
        // End of image or start of scan before any frame means there is no size. A length below 2
        // would not move past its own field and could leave the walk stuck.
        if (marker == 0xD9 || marker == 0xDA || length < 2)
            return false;
        // Skips the two marker bytes plus the segment, whose length already includes its own two
        // bytes.
        at += 2 + length;
    }
    return false;
}

struct PngReader {
    std::string_view bytes;
    std::size_t at = 0;

    // Reads only whole requests and fails on a short one, so a truncated PNG becomes a cairo
    // surface error that readImage reports as BadImage. `at` never passes the size, so the
    // subtraction cannot wrap.
    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
        auto* reader = static_cast<PngReader*>(closure);
        if (reader->bytes.size() - reader->at < length)
            return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, reader->bytes.data() + reader->at, length);
        reader->at += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The image as a cairo surface: PNG decoded, JPEG kept as it is for the PDF to embed.
HPrintStatus readImage(std::string_view bytes, Surface& image) {
    ImageSize size;
    const bool png = isPng(bytes);
    if (png) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        size = {bigEndian32(data + 16), bigEndian32(data + 20)};
    } else if (!isJpeg(bytes) || !jpegSize(bytes, size)) {
        return HPrintStatus::failed(HPrintOutcome::BadImage, "neither PNG nor JPEG");
    }
    // Checked before any decoding, so a header that claims 10000 by 10000 (100 million pixels) is
    // refused without allocating. The 64-bit product keeps two 32-bit sizes from overflowing.
    if (size.width == 0 || size.height == 0 || std::uint64_t{size.width} * size.height > maxPixels)
        return HPrintStatus::failed(HPrintOutcome::BadImage, "the image has more than " +
                                                                 std::to_string(maxPixels) +
                                                                 " pixels or none");
    if (png) {
        PngReader reader{bytes};
        // The reader is a local; cairo reads the whole stream within this call.
        image.reset(cairo_image_surface_create_from_png_stream(&PngReader::read, &reader));
    } else {
        // A blank RGB24 surface of the JPEG's size stands in for the pixels. The JPEG bytes
        // attached below as MIME data are what the PDF surface embeds.
        image.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(size.width),
                                               static_cast<int>(size.height)));
        if (cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS) {
            // cairo keeps the MIME data beyond this call and frees it with std::free through the
            // destroy callback, so it gets its own heap copy rather than the caller's view.
            auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
            if (copy == nullptr)
                return HPrintStatus::failed(HPrintOutcome::Failed, "out of memory");
            std::memcpy(copy, bytes.data(), bytes.size());
            if (cairo_surface_set_mime_data(image.get(), CAIRO_MIME_TYPE_JPEG, copy, bytes.size(),
                                            std::free, copy) != CAIRO_STATUS_SUCCESS) {
                std::free(copy);
                return HPrintStatus::failed(HPrintOutcome::Failed, "cannot keep the JPEG data");
            }
        }
    }
    // Also catches a failed PNG decode or a failed surface allocation, both of which are reported
    // as BadImage.
    if (const cairo_status_t status = cairo_surface_status(image.get());
        status != CAIRO_STATUS_SUCCESS)
        return HPrintStatus::failed(HPrintOutcome::BadImage, cairo_status_to_string(status));
    return {};
}

// A stream of its own on the file that `fd` opens; null when it cannot be made.
std::FILE* streamOn(int fd, const char* mode) {
    // The duplicate lets fclose close its own descriptor and leave the canvas's open; it still
    // shares the file offset with `fd`.
    const int copy = ::dup(fd);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, mode) : nullptr;
    if (stream == nullptr && copy >= 0)
        ::close(copy);
    return stream;
}

// Writes the PDF in `in` to `out` without the transparency group that cairo gives every page.
// PostScript queues (cups-filters' pdftopdf, then Ghostscript) turn a page drawn in such a group
// into one picture, text and all. Without it a page blends in the printer's colour space instead
// of RGB, which changes nothing on a page without transparency of its own. Objects and streams
// are copied as they are.
HPrintStatus dropPageGroups(int in, int out) {
    std::FILE* source = streamOn(in, "rb");
    // The target stream is only made once the source exists, so a single failure branch handles
    // both cases.
    std::FILE* target = source != nullptr ? streamOn(out, "wb") : nullptr;
    if (target == nullptr) {
        // errno still holds the error from the failed dup or fdopen.
        const std::string reason = std::string("page groups: ") + std::strerror(errno);
        if (source != nullptr)
            std::fclose(source);
        return HPrintStatus::failed(HPrintOutcome::Failed, reason);
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // A damaged PDF fails the step instead of being repaired.
        pdf.setAttemptRecovery(false);
        // The last argument hands `source` to QPDF to close.
        pdf.processFile("document", source, true);
        for (QPDFObjectHandle page : pdf.getAllPages())
            page.removeKey("/Group");
        // The writer also closes `target`, so `target` is cleared at once and the catch closes it
        // only when the writer was never built.
        QPDFWriter writer(pdf, "document", target, true);
        target = nullptr;
        // Streams are copied undecoded and are not recompressed, which leaves everything but the
        // dropped keys as cairo wrote it.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
    } catch (const std::exception& error) {
        if (target != nullptr)
            std::fclose(target);
        return HPrintStatus::failed(HPrintOutcome::Failed,
                                    std::string("page groups: ") + error.what());
    }
    return {};
}

} // namespace

namespace hcups {

// An empty TMPDIR counts as unset. O_TMPFILE makes a file with no name in the directory, and
// O_CLOEXEC keeps it out of child processes.
int temporaryFile(std::string& reason) {
    const char* folder = std::getenv("TMPDIR");
    const std::string directory = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // File systems without unnamed files: a named one, removed at once.
    std::string path = directory + "/taviro-print-XXXXXX";
    // mkostemp rewrites the XXXXXX in place, hence path.data(). Unlinking right after leaves the
    // file reachable only through `fd`.
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = "temporary file in " + directory + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(path.c_str());
    return fd;
}

} // namespace hcups

std::unique_ptr<HPdfCanvas> HPdfCanvas::create(std::int32_t width, std::int32_t height,
                                               std::string& reason) {
    const int fd = hcups::temporaryFile(reason);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<HPdfCanvas> canvas(new HPdfCanvas(fd, width, height));
    // cairo reports failures through the surface and context status rather than a null pointer, so
    // creation is checked there.
    if (const HPrintStatus status = canvas->status("pdf"); !status.done()) {
        reason = status.reason;
        return nullptr;
    }
    return canvas;
}

HPdfCanvas::HPdfCanvas(int fd, std::int32_t width, std::int32_t height) : fd(fd) {
    // The page size in points: an A4 width of 2100 tenths times 72/254 gives about 595.3 points.
    surface = cairo_pdf_surface_create_for_stream(&HPdfCanvas::write, this, width * pointsPerTenth,
                                                  height * pointsPerTenth);
    cr = cairo_create(surface);
}

HPdfCanvas::~HPdfCanvas() {
    // Set before the surface is destroyed, which can still flush output through write; that output
    // is then dropped instead of written.
    discard = true;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // After finish, `fd` is the rewritten file; closing it removes the last reference, so the file
    // is discarded.
    if (fd >= 0)
        ::close(fd);
}

cairo_status_t HPdfCanvas::write(void* closure, const unsigned char* data, unsigned int length) {
    auto* canvas = static_cast<HPdfCanvas*>(closure);
    if (canvas->discard)
        return CAIRO_STATUS_SUCCESS;
    while (length > 0) {
        // Loops over short writes and retries when a signal interrupts the call.
        const ssize_t written = ::write(canvas->fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes is recorded as ENOSPC so that status() still has an errno to
            // show. cairo then keeps the write error on the surface.
            canvas->writeError = written < 0 ? errno : ENOSPC;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

HPrintStatus HPdfCanvas::status(const char* step) const {
    // The surface status is checked first because a write failure lands there; the context's
    // status is used only when the surface is fine.
    cairo_status_t failure = cairo_surface_status(surface);
    if (failure == CAIRO_STATUS_SUCCESS)
        failure = cairo_status(cr);
    if (failure == CAIRO_STATUS_SUCCESS)
        return {};
    std::string reason = std::string(step) + ": " + cairo_status_to_string(failure);
    // The reason reads as the step, cairo's message and, after a write failure, the system error
    // in parentheses.
    if (writeError != 0)
        reason += std::string(" (") + std::strerror(writeError) + ")";
    return HPrintStatus::failed(HPrintOutcome::Failed, reason);
}

HPrintStatus HPdfCanvas::startPage() {
    // This save is matched by the restore in endPage, so the scale to tenths holds for the whole
    // page. The drawing methods save and restore around their own changes inside it.
    cairo_save(cr);
    cairo_scale(cr, pointsPerTenth, pointsPerTenth);
    return status("startPage");
}

HPrintStatus HPdfCanvas::fillPage(std::uint32_t rgb) {
    setColor(cr, rgb);
    // Paints the whole clip, which is the full page.
    cairo_paint(cr);
    return status("setBkColor");
}

HPrintStatus HPdfCanvas::drawImage(std::string_view bytes, const HPrintBox& box) {
    Surface image;
    if (const HPrintStatus read = readImage(bytes, image); !read.done())
        return read;
    const double pixelsWide = cairo_image_surface_get_width(image.get());
    const double pixelsHigh = cairo_image_surface_get_height(image.get());
    // Without a size, 96 pixels make an inch: an image 300 pixels wide becomes 300 × 254/96 =
    // 793.75 tenths, about 79 mm.
    const double width = box.width > 0 ? box.width : pixelsWide * tenthsPerPixel;
    const double height = box.height > 0 ? box.height : pixelsHigh * tenthsPerPixel;
    cairo_save(cr);
    cairo_translate(cr, box.x, box.y);
    // Maps the pixel grid onto the box; unequal ratios stretch the image.
    cairo_scale(cr, width / pixelsWide, height / pixelsHigh);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return status("drawImage");
}

HPrintStatus HPdfCanvas::drawText(const HPrintJobText& text) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Outlines as the font draws them, not snapped to a screen's pixels.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    // Makes the layout pick up the changed font options before it measures anything.
    pango_layout_context_changed(layout);

    PangoFontDescription* font =
        pango_font_description_from_string(text.fontName.empty() ? "Sans" : text.fontName.c_str());
    // The size in user space, tenths of a millimetre.
    pango_font_description_set_absolute_size(font, text.pointSize / pointsPerTenth * PANGO_SCALE);
    if ((text.renderOptions & bold) != 0)
        pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    if ((text.renderOptions & italic) != 0)
        pango_font_description_set_style(font, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if ((text.renderOptions & underline) != 0) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    // Up to the first NUL character, as every string of the host is read.
    pango_layout_set_text(layout, text.text.c_str(), -1);

    cairo_save(cr);
    setColor(cr, static_cast<std::uint32_t>(text.color));
    // The current point becomes the top left of the layout, so `y` is the top of the text rather
    // than its baseline.
    cairo_move_to(cr, text.x, text.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    return status("drawText");
}

HPrintStatus HPdfCanvas::endPage() {
    // Undoes startPage's save, dropping the scale before the page is emitted.
    cairo_restore(cr);
    cairo_show_page(cr);
    return status("endPage");
}

HPrintStatus HPdfCanvas::finish(int& out) {
    // Flushes the rest of the PDF through write into `fd`; nothing can be drawn after this.
    cairo_surface_finish(surface);
    if (const HPrintStatus finished = status("close"); !finished.done())
        return finished;
    std::string reason;
    const int flat = hcups::temporaryFile(reason);
    if (flat < 0)
        return HPrintStatus::failed(HPrintOutcome::Failed, reason);
    const HPrintStatus dropped = dropPageGroups(fd, flat);
    ::close(fd);
    fd = flat;
    if (!dropped.done())
        return dropped;
    // The writer's stream shares this offset and left it at the end; rewinding lets the caller
    // read from the first byte.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return HPrintStatus::failed(HPrintOutcome::Failed,
                                    std::string("close: ") + std::strerror(errno));
    // The descriptor stays owned by the canvas, and the caller must not close it.
    out = fd;
    return {};
}
