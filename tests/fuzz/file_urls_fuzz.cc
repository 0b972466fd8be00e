// Any bytes as the file list another program put on the clipboard: every
// path is absolute and free of NUL, and a bounded number of lines is read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/file_urls.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& paths :
       {filePathsOfUriList(text, "thishost"), filePathsOfCopiedFiles(text, "thishost")}) {
    if (paths.size() > kFileUrlMaxLines) std::abort();
    for (const auto& path : paths)
      if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        std::abort();
  }
  return 0;
}
