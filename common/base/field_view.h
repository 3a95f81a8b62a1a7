// A field view: a window of fixed width onto a record buffer or a text. It holds no bytes of its
// own; what is read into the buffer shows through it at once, and an assignment writes straight
// into the buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "locations.h"

// Pads assignments and fills a new text for field views.
inline constexpr char FillByte = ' ';

struct FieldView {
  std::string* Buffer = nullptr;
  std::int16_t Offset = 0;
  std::int16_t Width = 0;
};

// The view's current bytes, exactly its width long.
inline std::string_view fieldText(const FieldView& view) {
  return std::string_view(view.Buffer->data() + view.Offset, static_cast<std::size_t>(view.Width));
}

// Left-justified: the first bytes of the text, unchanged, up to the width, then blanks. Inline,
// as the conversion does fifteen of them for every record.
inline void assignField(const FieldView& view, std::string_view text) {
  auto width = static_cast<std::size_t>(view.Width);
  std::size_t copied = std::min(text.size(), width);
  char* window = view.Buffer->data() + view.Offset;
  // The text may be another view over the same buffer.
  std::memmove(window, text.data(), copied);
  std::memset(window + copied, FillByte, width - copied);
}

// Views of the given widths laid one behind the other from byte 0 of the buffer.
std::vector<FieldView> layFieldViews(std::string& buffer, std::span<const std::int16_t> widths, Location location);

// Makes the text a new text of length blanks and lays the views over it.
std::vector<FieldView> defineFieldViewsOverText(std::string& text, long length, std::span<const std::int16_t> widths,
                                                Location location);
