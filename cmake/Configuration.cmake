# Reads the application context's configuration file at configure time. The values reach the code through
# context/config.cpp, generated below. Test builds point the service and updater values at local fakes with -D.
if(NOT TK_CONFIG_FILE)
  set(TK_CONFIG_FILE "${CMAKE_SOURCE_DIR}/context/tandeko.conf.json")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TK_CONFIG_FILE}")
file(READ "${TK_CONFIG_FILE}" _tk_conf)

macro(tk_config_value var)
  string(JSON _value GET "${_tk_conf}" ${ARGN})
  set(${var}_DEFAULT "${_value}")
endmacro()

tk_config_value(TK_PRODUCT_NAME productName)
tk_config_value(TK_VERSION version)
tk_config_value(TK_IDENTIFIER identifier)
tk_config_value(TK_PACKAGE_NAME package name)
tk_config_value(TK_DESCRIPTION package description)
tk_config_value(TK_AUTHORS package authors)
tk_config_value(TK_DEV_URL build devUrl)
tk_config_value(TK_FRONTEND_DIST build frontendDist)
tk_config_value(TK_API_BASE service apiBase)
tk_config_value(TK_WEB_BASE service webBase)
tk_config_value(TK_MAP_SOURCES service mapSources)
tk_config_value(TK_MIN_SYSTEM_VERSION bundle macOS minimumSystemVersion)
tk_config_value(TK_UPDATER_ENDPOINT plugins updater endpoints 0)
tk_config_value(TK_UPDATER_PUBKEY plugins updater pubkey)
tk_config_value(TK_UPDATER_REQUIRE_SIGNED plugins updater requireSignedVersion)
tk_config_value(TK_UPDATER_INSTALL_MODE plugins updater windows installMode)

# Overridable at configure time (-D), so that test builds reach local fake services. The cache keeps a -D
# value; a value that came from the file follows the file at every configure (the file is a configure
# dependency), so a changed file reaches the next build instead of the one the folder was first made with.
macro(tk_overridable var type doc)
  if(NOT DEFINED CACHE{${var}} OR "${${var}}" STREQUAL "${_TK_FROM_FILE_${var}}")
    set(${var} "${${var}_DEFAULT}" CACHE ${type} "${doc}" FORCE)
  endif()
  set(_TK_FROM_FILE_${var} "${${var}_DEFAULT}" CACHE INTERNAL "")
endmacro()

get_filename_component(_tk_context_dir "${TK_CONFIG_FILE}" DIRECTORY)
get_filename_component(TK_FRONTEND_DIR_DEFAULT "${TK_FRONTEND_DIST_DEFAULT}" ABSOLUTE BASE_DIR "${_tk_context_dir}")
tk_overridable(TK_FRONTEND_DIR PATH "Folder of the web application embedded in the program")
tk_overridable(TK_IDENTIFIER STRING "Application identifier")
tk_overridable(TK_API_BASE STRING "Base URL of the upstream API")
tk_overridable(TK_WEB_BASE STRING "Base URL of the hosted web application")
tk_overridable(TK_UPDATER_ENDPOINT STRING "URL of the update manifest")
tk_overridable(TK_UPDATER_PUBKEY STRING "Public key of the update signatures")
foreach(_fixed PRODUCT_NAME VERSION PACKAGE_NAME DESCRIPTION AUTHORS DEV_URL MAP_SOURCES MIN_SYSTEM_VERSION
               UPDATER_REQUIRE_SIGNED UPDATER_INSTALL_MODE)
  set(TK_${_fixed} "${TK_${_fixed}_DEFAULT}")
endforeach()

# A build published to the stand-in's update host as a newer version takes another version number.
set(TK_VERSION_OVERRIDE "" CACHE STRING "Version of a build published to the stand-in as an update")
if(TK_VERSION_OVERRIDE)
  set(TK_VERSION "${TK_VERSION_OVERRIDE}")
endif()

if(TK_UPDATER_REQUIRE_SIGNED)
  set(TK_UPDATER_REQUIRE_SIGNED true)
else()
  set(TK_UPDATER_REQUIRE_SIGNED false)
endif()
