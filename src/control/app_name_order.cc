/*
 * Compares names with an ICU collator that the constructor makes once. `compare` falls back to an
 * ASCII-folded byte comparison when there is no collator or when ICU reports an error.
 */
#include "control/app_name_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <string_view>

namespace kestrova {
namespace {

int foldedByteCompare(std::string_view a, std::string_view b) {
  // Folds only ASCII capitals ('A', 65, becomes 97); as unsigned values, the bytes of other
  // letters sort after all ASCII.
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int{c}; };
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int d = fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  // Equal up to the shorter length, the shorter name goes first: "Note" before "Notes".
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

AppNameOrder::AppNameOrder(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  // Without a locale set (LANG=C), ICU's default is en_US_POSIX, whose order
  // is that of the code points: "Notes" before "mail". People expect the
  // common order then.
  if (std::string_view(where.getVariant()) == "POSIX") where = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(where, status));
  // Leaves `collator_` null, which `compare` tests for.
  if (U_FAILURE(status) || !collator) return;
  // Case is a tertiary difference, so "Mail" and "mail" compare as 0 and `sort` leaves them in the
  // order they came.
  collator->setStrength(icu::Collator::SECONDARY);
  collator_ = std::move(collator);
}

AppNameOrder::~AppNameOrder() = default;

int AppNameOrder::compare(std::string_view a, std::string_view b) const {
  if (collator_) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status)) return result;
  }
  return foldedByteCompare(a, b);
}

}  // namespace kestrova
