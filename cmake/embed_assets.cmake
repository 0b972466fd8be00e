# kestrova_embed_assets(<target>
#   FUNCTION <qualified name>   e.g. kestrova::webAsset, declared in HEADER
#   HEADER <include path>       included by the generated source
#   BASE_DIR <dir>              where the assets live; names are relative to it
#   ASSETS <name>...)
#
# Generates, at build time, a C++ source defining
#   std::string_view <FUNCTION>(std::string_view name)
# that returns an asset's bytes exactly as built, or an empty view for an
# unknown name, and adds that source to <target>.
#
# An .html asset may pull a sibling file in with a tag written exactly as
#   <script src="x.js"></script>   or   <link rel="stylesheet" href="x.css">
# which the step replaces by the file inlined in <script> or <style>, so the
# served page needs no further requests while the source still opens in a
# browser as it is. The generator writes a depfile naming every file it read,
# so editing an inlined file rebuilds too.

set(_KESTROVA_EMBED_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/embed_assets_generate.cmake)

function(kestrova_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FUNCTION;HEADER;BASE_DIR" "ASSETS")
  foreach(required FUNCTION HEADER BASE_DIR ASSETS)
    if(NOT arg_${required})
      message(FATAL_ERROR "kestrova_embed_assets(${target}): ${required} is required")
    endif()
  endforeach()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_assets.cc)
  set(depfile ${CMAKE_CURRENT_BINARY_DIR}/${target}_assets.d)
  set(inputs)
  foreach(name IN LISTS arg_ASSETS)
    list(APPEND inputs ${arg_BASE_DIR}/${name})
  endforeach()

  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
      "-DOUTPUT=${output}"
      "-DDEPFILE=${depfile}"
      "-DFUNCTION=${arg_FUNCTION}"
      "-DHEADER=${arg_HEADER}"
      "-DBASE_DIR=${arg_BASE_DIR}"
      "-DASSETS=${arg_ASSETS}"
      -P ${_KESTROVA_EMBED_GENERATOR}
    DEPENDS ${inputs} ${_KESTROVA_EMBED_GENERATOR}
    DEPFILE ${depfile}
    COMMENT "Embedding ${target} assets"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
