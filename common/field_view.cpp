#include "field_view.h"

#include <cstring>
#include <new>

#include "console.h"
#include "error_numbers.h"

namespace {
constexpr char FillByte = ' ';
// Keeps offsets into such a text within the view's 16-bit Offset, whose maximum is 32767.
constexpr long TextLengthLimit = 32750;
}  // namespace

std::string_view fieldText(const FieldView& view) {
  return std::string_view(*view.Buffer).substr(static_cast<std::size_t>(view.Offset),
                                               static_cast<std::size_t>(view.Width));
}

void assignField(const FieldView& view, std::string_view text) {
  auto width = static_cast<std::size_t>(view.Width);
  std::size_t copied = std::min(text.size(), width);
  char* window = view.Buffer->data() + view.Offset;
  // The text may be another view over the same buffer.
  std::memmove(window, text.data(), copied);
  std::memset(window + copied, FillByte, width - copied);
}

std::vector<FieldView> layFieldViews(std::string& buffer, std::span<const std::int16_t> widths, Location location) {
  std::vector<FieldView> views;
  long offset = 0;
  for (std::int16_t width : widths) {
    if (width < 0) fatalError(ErrorNumber::BadArgument, location);
    // Widths 2 and 30 over 40 bytes pass, leaving 8 uncovered; a further 9 would end at 41 and
    // fail.
    if (offset + width > static_cast<long>(buffer.size())) fatalError(ErrorNumber::ViewsPastEnd, location);
    views.push_back(FieldView{&buffer, static_cast<std::int16_t>(offset), width});
    offset += width;
  }
  return views;
}

std::vector<FieldView> defineFieldViewsOverText(std::string& text, long length,
                                                std::span<const std::int16_t> widths, Location location) {
  if (length < 0) fatalError(ErrorNumber::BadArgument, location);
  if (length > TextLengthLimit) fatalError(ErrorNumber::TooLong, location);
  try {
    text.assign(static_cast<std::size_t>(length), FillByte);
  } catch (const std::bad_alloc&) {
    fatalError(ErrorNumber::NoMemory, location);
  }
  return layFieldViews(text, widths, location);
}
