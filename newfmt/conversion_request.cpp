/*
 * Tells an optional layout prefix from the data file name by text alone.
 */
#include "conversion_request.h"

#include "text_helpers.h"

namespace {
// The closing blank must match too: "--layout=older" is a name.
constexpr std::string_view OldLayoutOption = "--layout=old ";
}  // namespace

ConversionRequest conversionRequest(std::string_view commandTail) {
  if (!commandTail.starts_with(OldLayoutOption)) return {std::string(commandTail), DataLayout::ToldFromFile};
  return {leftTrim(commandTail.substr(OldLayoutOption.size())), DataLayout::Old};
}
