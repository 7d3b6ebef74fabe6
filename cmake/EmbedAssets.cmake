# Compiles the files of a folder into a program, for the web shell to serve.
#
#   corvane_embed_assets(TARGET <library> DIRECTORY <folder> FUNCTION <qualified C++ name>
#                        [SCRIPT_BUNDLE <entry module>] [INLINE_PAGE <page>])
#
# makes a static library <library> whose one generated source defines
#
#   std::span<const corvane::WebAsset> <qualified C++ name>();
#
# listing every file under <folder> (sorted) as {"/relative/path", content type, bytes}. The
# caller declares the function in a header of its own. Editing a file rebuilds the library;
# adding or removing one re-runs CMake (the folder is globbed with CONFIGURE_DEPENDS), so an
# empty or missing folder is fine and gives an empty table.
#
# With SCRIPT_BUNDLE, the folder's scripts (.js, .mjs) are not embedded one by one: esbuild
# bundles the entry module and everything it imports into one module, minified, embedded under
# the entry's path. The source stays split into modules; the browser fetches one file instead
# of one per import level, and half the bytes.
#
# With INLINE_PAGE, that page (index.html) is embedded with its own style sheets and module
# scripts written into it: each <link rel="stylesheet" href="/F.css"> and
# <script type="module" src="/F.js"></script> naming an embedded file becomes a <style> or
# <script type="module"> element holding the file (a script's blocking="render", written
# before its src, stays on it). The browser then draws the first frame from one response, with
# no request after it. The files stay embedded on their own as well; the
# server allows the inline elements by their hashes (web/WebShellInlineSources.h).
#
# This file is also the script that writes the source at build time: add_custom_command runs
# it with cmake -P and the variables EMBED_LIST (a file that sets EMBED_FILES) EMBED_DIRECTORY,
# EMBED_FUNCTION and EMBED_OUTPUT.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(corvane_embed_assets)
    cmake_parse_arguments(arg "" "TARGET;DIRECTORY;FUNCTION;SCRIPT_BUNDLE;INLINE_PAGE" "" ${ARGN})
    if(NOT arg_TARGET OR NOT arg_DIRECTORY OR NOT arg_FUNCTION)
      message(FATAL_ERROR "corvane_embed_assets needs TARGET, DIRECTORY and FUNCTION")
    endif()
    get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false "${directory}/*")
    # Hidden files (.gitkeep, editor files) are not part of the page.
    set(files "")
    foreach(file IN LISTS found)
      file(RELATIVE_PATH relative "${directory}" "${file}")
      if(NOT relative MATCHES "(^|/)\\.")
        list(APPEND files "${file}")
      endif()
    endforeach()
    set(bundle_directory ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_bundle)
    if(arg_SCRIPT_BUNDLE)
      find_program(CORVANE_ESBUILD esbuild REQUIRED)
      set(scripts ${files})
      list(FILTER scripts INCLUDE REGEX "\\.m?js$")
      list(FILTER files EXCLUDE REGEX "\\.m?js$")
      set(bundle ${bundle_directory}/${arg_SCRIPT_BUNDLE})
      add_custom_command(
        OUTPUT ${bundle}
        COMMAND ${CORVANE_ESBUILD} ${directory}/${arg_SCRIPT_BUNDLE} --bundle --format=esm
                --minify --log-level=warning --outfile=${bundle}
        DEPENDS ${scripts}
        COMMENT "Bundling the page's modules from ${arg_SCRIPT_BUNDLE}"
        VERBATIM)
      list(APPEND files ${bundle})
    endif()
    list(SORT files)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_files.cmake)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.cpp)
    # Written only when the list changes, so that adding or removing a file regenerates the
    # source while an unchanged configure does not.
    file(CONFIGURE OUTPUT ${list_file} CONTENT "set(EMBED_FILES [==[${files}]==])\n" @ONLY)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DEMBED_LIST=${list_file} -DEMBED_DIRECTORY=${directory}
              -DEMBED_BUNDLE_DIRECTORY=${bundle_directory}
              -DEMBED_FUNCTION=${arg_FUNCTION} -DEMBED_OUTPUT=${output}
              -DEMBED_INLINE_PAGE=${arg_INLINE_PAGE}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${files} ${list_file} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Embedding the files of ${directory} in ${arg_TARGET}"
      VERBATIM)
    add_library(${arg_TARGET} STATIC ${output})
    target_link_libraries(${arg_TARGET} PUBLIC corvane_web_shell PRIVATE corvane_warnings)
  endfunction()
  return()
endif()

# --- Script mode: write EMBED_OUTPUT. ---

function(content_type_of path result)
  string(TOLOWER "${path}" lower)
  set(type application/octet-stream)
  if(lower MATCHES "\\.html?$")
    set(type "text/html; charset=utf-8")
  elseif(lower MATCHES "\\.m?js$")
    set(type "text/javascript; charset=utf-8")
  elseif(lower MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(lower MATCHES "\\.json$")
    set(type "application/json")
  elseif(lower MATCHES "\\.webmanifest$")
    set(type "application/manifest+json")
  elseif(lower MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(lower MATCHES "\\.png$")
    set(type "image/png")
  elseif(lower MATCHES "\\.(jpg|jpeg)$")
    set(type "image/jpeg")
  elseif(lower MATCHES "\\.ico$")
    set(type "image/x-icon")
  elseif(lower MATCHES "\\.woff2$")
    set(type "font/woff2")
  elseif(lower MATCHES "\\.txt$")
    set(type "text/plain; charset=utf-8")
  endif()
  set(${result} "${type}" PARENT_SCOPE)
endfunction()

include(${EMBED_LIST})
string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${EMBED_FUNCTION}")
if(qualified)
  set(namespace_name "${CMAKE_MATCH_1}")
  set(function_name "${CMAKE_MATCH_2}")
else()
  set(namespace_name "")
  set(function_name "${EMBED_FUNCTION}")
endif()

# The relative path of each embedded file, and the file.
set(relative_paths "")
foreach(file IN LISTS EMBED_FILES)
  string(FIND "${file}" "${EMBED_BUNDLE_DIRECTORY}/" in_bundle)
  if(in_bundle EQUAL 0)
    file(RELATIVE_PATH relative "${EMBED_BUNDLE_DIRECTORY}" "${file}")
  else()
    file(RELATIVE_PATH relative "${EMBED_DIRECTORY}" "${file}")
  endif()
  list(APPEND relative_paths "${relative}")
  set(file_of_${relative} "${file}")
endforeach()

# `text` with every reference of the page to an embedded style sheet or module script replaced
# by the file itself. A file that holds its own end tag would end the element early: refused.
function(inline_references text result)
  foreach(relative IN LISTS relative_paths)
    if(relative MATCHES "\\.css$")
      set(reference "<link rel=\"stylesheet\" href=\"/${relative}\">")
      set(open_tag "<style>")
      set(close_tag "</style>")
    elseif(relative MATCHES "\\.m?js$")
      set(attributes "type=\"module\"")
      string(FIND "${text}" "<script type=\"module\" blocking=\"render\" src=\"/${relative}\">" blocking)
      if(NOT blocking EQUAL -1)
        string(APPEND attributes " blocking=\"render\"")
      endif()
      set(reference "<script ${attributes} src=\"/${relative}\"></script>")
      set(open_tag "<script ${attributes}>")
      set(close_tag "</script>")
    else()
      continue()
    endif()
    string(FIND "${text}" "${reference}" at)
    if(at EQUAL -1)
      continue()
    endif()
    file(READ "${file_of_${relative}}" content)
    string(TOLOWER "${content}" lower)
    string(FIND "${lower}" "${close_tag}" closes)
    string(FIND "${content}" "\r" carriage_return)
    if(NOT closes EQUAL -1 OR NOT carriage_return EQUAL -1)
      message(FATAL_ERROR "cannot inline ${relative}: it holds ${close_tag} or a carriage return")
    endif()
    string(REPLACE "${reference}" "${open_tag}${content}${close_tag}" text "${text}")
  endforeach()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

set(arrays "")
set(entries "")
set(index 0)
foreach(relative IN LISTS relative_paths)
  set(file "${file_of_${relative}}")
  # The path goes into a C++ string and is matched against URL paths as they arrive, so it
  # may hold only characters that need no escaping in either.
  if(NOT relative MATCHES "^[A-Za-z0-9._/-]+$")
    message(FATAL_ERROR "cannot embed \"${relative}\": use only letters, digits, . _ - and /")
  endif()
  content_type_of("${relative}" type)
  if(EMBED_INLINE_PAGE AND relative STREQUAL EMBED_INLINE_PAGE)
    file(READ "${file}" page)
    inline_references("${page}" page)
    # Through a file, because CMake reads hexadecimal only from one.
    set(inlined "${EMBED_OUTPUT}.${index}.inlined")
    file(WRITE "${inlined}" "${page}")
    file(READ "${inlined}" hex HEX)
  else()
    file(READ "${file}" hex HEX)
  endif()
  # 32 bytes per source line, every byte as a \xHH escape.
  string(REPEAT "[0-9a-f]" 64 line_of_hex)
  string(REGEX REPLACE "(${line_of_hex})" "\\1\"\n    \"" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(APPEND arrays "// ${relative}\nconstexpr char embeddedFile${index}[] =\n    \"${hex}\";\n")
  set(bytes "{embeddedFile${index}, sizeof(embeddedFile${index}) - 1}")
  string(APPEND entries "    {\"/${relative}\", \"${type}\", ${bytes}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated by cmake/EmbedAssets.cmake from ${EMBED_DIRECTORY}; do not edit.\n")
# A page is one literal, longer than the 64 KiB the standard asks compilers to support; GCC and
# clang take it whole.
string(APPEND content "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n")
string(APPEND content "#include <span>\n\n#include \"web/WebAsset.h\"\n\n")
if(namespace_name)
  string(APPEND content "namespace ${namespace_name} {\n\n")
endif()
if(index EQUAL 0)
  string(APPEND content
         "std::span<const corvane::WebAsset> ${function_name}() {\n    return {};\n}\n")
else()
  string(APPEND content "namespace {\n\n${arrays}\n"
         "constexpr corvane::WebAsset embeddedFiles[] = {\n${entries}};\n\n}  // namespace\n\n"
         "std::span<const corvane::WebAsset> ${function_name}() {\n    return embeddedFiles;\n}\n")
endif()
if(namespace_name)
  string(APPEND content "\n}  // namespace ${namespace_name}\n")
endif()
file(WRITE ${EMBED_OUTPUT} "${content}")
