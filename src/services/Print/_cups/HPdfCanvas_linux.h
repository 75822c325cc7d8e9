#pragma once

#include "services/Print/_core/HPrintSystem.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hcups {

// An unnamed file in TMPDIR (else /tmp) that no other process can open and that disappears when
// closed; -1 with the reason when it cannot be made.
int temporaryFile(std::string& reason);

} // namespace hcups

// Pages drawn with cairo and Pango into a PDF, written as it grows into an unnamed temporary file
// (nothing is left behind, whatever happens). User space is tenths of a millimetre from the top
// left corner of the page.
class HPdfCanvas {
public:
    // Null, with the reason, when the temporary file cannot be made.
    static std::unique_ptr<HPdfCanvas> create(std::int32_t width, std::int32_t height,
                                              std::string& reason);
    ~HPdfCanvas();
    HPdfCanvas(const HPdfCanvas&) = delete;
    HPdfCanvas& operator=(const HPdfCanvas&) = delete;

    HPrintStatus startPage();
    HPrintStatus fillPage(std::uint32_t rgb);
    HPrintStatus drawImage(std::string_view bytes, const HPrintBox& box);
    HPrintStatus drawText(const HPrintJobText& text);
    HPrintStatus endPage();
    // Ends the document and takes the transparency group off its pages; `fd` then reads the whole
    // PDF from its start and belongs to the canvas.
    HPrintStatus finish(int& fd);

private:
    HPdfCanvas(int fd, std::int32_t width, std::int32_t height);
    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length);
    HPrintStatus status(const char* step) const;

    int fd = -1;
    // Set when the document is dropped: what cairo still writes goes nowhere.
    bool discard = false;
    int writeError = 0;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};
