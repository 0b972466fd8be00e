# Script mode half of kestrova_embed_assets (embed_assets.cmake), run at build
# time: cmake -DOUTPUT= -DDEPFILE= -DFUNCTION= -DHEADER= -DBASE_DIR= -DASSETS= -P …
# Uses nothing but CMake so that building needs no other tool.

cmake_minimum_required(VERSION 3.25)

set(read_files)

# Replaces each <script src="…"></script> and <link rel="stylesheet" href="…">
# naming a sibling file by that file's text, inline.
function(inline_includes html_path out_var)
  file(READ ${html_path} page)
  set(tag_pattern "<script src=\"[A-Za-z0-9_.-]+\"></script>|<link rel=\"stylesheet\" href=\"[A-Za-z0-9_.-]+\">")
  string(REGEX MATCHALL "${tag_pattern}" tags "${page}")
  list(REMOVE_DUPLICATES tags)
  set(read ${read_files})
  foreach(tag IN LISTS tags)
    if(tag MATCHES "^<script src=\"([^\"]+)\">")
      set(element script)
    else()
      string(REGEX MATCH "href=\"([^\"]+)\"" unused "${tag}")
      set(element style)
    endif()
    set(included_path ${BASE_DIR}/${CMAKE_MATCH_1})
    if(NOT EXISTS ${included_path} OR IS_DIRECTORY ${included_path})
      message(FATAL_ERROR "${html_path}: ${tag} names no file in ${BASE_DIR}")
    endif()
    file(READ ${included_path} included)
    # Inlined text that closed its own element would end it early.
    string(TOLOWER "${included}" lowered)
    string(FIND "${lowered}" "</${element}" closing)
    if(NOT closing EQUAL -1)
      message(FATAL_ERROR "${included_path} contains </${element} and cannot be inlined")
    endif()
    string(REPLACE "${tag}" "<${element}>\n${included}</${element}>" page "${page}")
    list(APPEND read ${included_path})
  endforeach()
  set(read_files ${read} PARENT_SCOPE)
  set(${out_var} "${page}" PARENT_SCOPE)
endfunction()

# Lower-case hex digits as a C string literal, 32 bytes a line.
function(hex_to_literal hex out_var)
  # CMake's regular expressions have no {n}; spell the 64 digits out.
  string(REPEAT "[0-9a-f]" 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\"\n  \"" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
  set(${out_var} "  \"${escaped}\"" PARENT_SCOPE)
endfunction()

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS ASSETS)
  if(NOT name MATCHES "^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*$" OR name MATCHES "(^|/)\\.\\.?(/|$)")
    message(FATAL_ERROR "Asset name '${name}' must be a plain relative path")
  endif()
  set(path ${BASE_DIR}/${name})
  list(APPEND read_files ${path})
  if(name MATCHES "\\.html$")
    inline_includes(${path} page)
    string(HEX "${page}" hex)
  else()
    file(READ ${path} hex HEX)
  endif()
  string(TOLOWER "${hex}" hex)
  hex_to_literal("${hex}" literal)
  string(APPEND arrays "// ${name}\nconstexpr char kAsset${index}[] =\n${literal};\n\n")
  string(APPEND entries "    {\"${name}\", {kAsset${index}, sizeof(kAsset${index}) - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUTPUT}.tmp "\
// Generated at build time by cmake/embed_assets_generate.cmake; edit the assets instead.
#include \"${HEADER}\"

#include <string_view>

namespace {

${arrays}struct EmbeddedAsset {
  std::string_view name;
  std::string_view bytes;
};

constexpr EmbeddedAsset kAssets[] = {
${entries}};

}  // namespace

std::string_view ${FUNCTION}(std::string_view name) {
  for (const EmbeddedAsset& asset : kAssets) {
    if (asset.name == name) return asset.bytes;
  }
  return {};
}
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

# Ninja reads this to rebuild when any file read here changes, inlined ones included.
set(deps "")
foreach(file IN LISTS read_files)
  string(REPLACE " " "\\ " file "${file}")
  string(APPEND deps " \\\n  ${file}")
endforeach()
string(REPLACE " " "\\ " target "${OUTPUT}")
file(WRITE ${DEPFILE} "${target}:${deps}\n")
