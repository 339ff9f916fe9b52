# tk_asset_table(<target> NAME <function> DIR <folder>)
#   A static library that defines `const tk::context::EmbeddedAssetTable& <function>()` over every file of
#   <folder>, and a header "<function>.hpp" declaring it. The table is generated again when a file of the
#   folder changes, or when one is added or removed (the listing is globbed anew before every build and kept
#   in a stamp file that is rewritten only when it differs), and not otherwise.
find_program(TK_GPERF gperf REQUIRED)

function(tk_asset_table target)
  cmake_parse_arguments(A "" "NAME;DIR" "" ${ARGN})
  if(NOT A_NAME OR NOT A_DIR)
    message(FATAL_ERROR "tk_asset_table needs NAME and DIR")
  endif()
  # Without its folder the program would answer 404 to every page: a configure error, not an empty table.
  if(NOT IS_DIRECTORY "${A_DIR}")
    message(FATAL_ERROR "the folder ${A_DIR} of ${A_NAME} does not exist")
  endif()
  file(GLOB_RECURSE _files FOLLOW_SYMLINKS LIST_DIRECTORIES false CONFIGURE_DEPENDS "${A_DIR}/*")
  list(SORT _files)
  # CMake writes the glob's names unescaped into the check it runs before each build, so a backslash or a
  # control character in a name would break every later build: such a file is refused here, by name.
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 _controls)
  foreach(_file IN LISTS _files)
    if(_file MATCHES "[\\${_controls}]")
      message(FATAL_ERROR "the file \"${_file}\" of ${A_NAME} cannot be embedded: "
                          "its name holds a backslash or a control character")
    endif()
  endforeach()
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}")
  string(REPLACE ";" "\n" _listing "${_files}")
  file(CONFIGURE OUTPUT "${_out}/listing.txt" CONTENT "${_listing}\n" @ONLY)
  add_custom_command(
    OUTPUT "${_out}/${A_NAME}.cpp" "${_out}/${A_NAME}.hpp"
    COMMAND tk_asset_gen table --dir "${A_DIR}" --name "${A_NAME}" --out-cpp "${_out}/${A_NAME}.cpp"
            --out-hpp "${_out}/${A_NAME}.hpp" --gperf "${TK_GPERF}"
    DEPENDS tk_asset_gen "${_out}/listing.txt" ${_files}
    COMMENT "Embedding the files of ${A_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${_out}/${A_NAME}.cpp")
  target_include_directories(${target} PUBLIC "${_out}" "${CMAKE_SOURCE_DIR}")
  # Generated data: the long literals and the gperf code are not ours to warn about.
  set_source_files_properties("${_out}/${A_NAME}.cpp" PROPERTIES COMPILE_OPTIONS "-w")
endfunction()

# tk_embed_files(<target> NAMESPACE <ns> FILES <function>=<path>... DEPENDS <extra dependencies>...)
#   A static library that defines `std::string_view <ns>::<function>()` for each file, uncompressed.
function(tk_embed_files target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES;DEPENDS" ${ARGN})
  set(_paths)
  foreach(_file IN LISTS E_FILES)
    string(REGEX REPLACE "^[^=]*=" "" _path "${_file}")
    list(APPEND _paths "${_path}")
  endforeach()
  set(_cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${_cpp}"
    COMMAND tk_asset_gen embed --namespace "${E_NAMESPACE}" --out-cpp "${_cpp}" ${E_FILES}
    DEPENDS tk_asset_gen ${_paths} ${E_DEPENDS}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC "${_cpp}")
  set_source_files_properties("${_cpp}" PROPERTIES COMPILE_OPTIONS "-w")
endfunction()
