/*
 * Cuts a caller's string, either an existing buffer or one first refilled with blanks, into
 * consecutive field views, and ends the program through fatalError rather than return a partial
 * set.
 */
#include "field_view.h"

#include "error_numbers.h"
#include "fatal_error.h"

namespace {
// Below 32767, so every offset laid within such a text fits the view's 16-bit Offset.
constexpr long TextLengthLimit = 32750;
}  // namespace

std::vector<FieldView> layFieldViews(std::string& buffer, std::span<const std::int16_t> widths, Location location) {
  std::vector<FieldView> views;
  long offset = 0;
  for (std::int16_t width : widths) {
    if (width < 0) fatalError(ErrorNumber::BadArgument, location);
    if (offset + width > static_cast<long>(buffer.size())) fatalError(ErrorNumber::ViewsPastEnd, location);
    // The view keeps the string's address, so the string must outlive it and stay in place.
    views.push_back(FieldView{&buffer, static_cast<std::int16_t>(offset), width});
    offset += width;
  }
  return views;
}

std::vector<FieldView> defineFieldViewsOverText(std::string& text, long length, std::span<const std::int16_t> widths,
                                                Location location) {
  if (length < 0) fatalError(ErrorNumber::BadArgument, location);
  if (length > TextLengthLimit) fatalError(ErrorNumber::TooLong, location);
  text.assign(static_cast<std::size_t>(length), FillByte);
  return layFieldViews(text, widths, location);
}
