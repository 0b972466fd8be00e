#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace kestrova {

// The order apps are listed in for a person: by name, localized and
// case-insensitive ("mail" before "Notes"; accents still count), as an ICU
// collator at secondary strength compares. The running apps and the
// catalog of installed apps both sort with it.
//
// Names are UTF-8 (invalid bytes compare as U+FFFD). One instance serves
// one caller at a time; each sequence that sorts makes its own.
class AppNameOrder {
 public:
  // `locale` is an ICU locale id ("de_DE", "sv"); "" takes ICU's default,
  // which follows LC_ALL, LC_MESSAGES and LANG. When no collator can be
  // made, names compare by their bytes with ASCII case folded.
  explicit AppNameOrder(const std::string& locale = "");
  ~AppNameOrder();
  AppNameOrder(const AppNameOrder&) = delete;
  AppNameOrder& operator=(const AppNameOrder&) = delete;

  // Negative, zero or positive as `a` sorts before, with or after `b`.
  int compare(std::string_view a, std::string_view b) const;
  bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

  // Sorts `items` ascending by the name `nameOf(item)` gives; items with
  // equal names keep their order.
  template <class T, class NameOf>
  void sort(std::vector<T>& items, NameOf nameOf) const {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return less(nameOf(a), nameOf(b)); });
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace kestrova
