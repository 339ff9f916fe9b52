# Reads the application context's configuration file at configure time. The values reach the code through
# context/config.cpp, generated below. Test builds point the service and updater values at local fakes with -D.
set(TK_CONFIG_FILE "${CMAKE_SOURCE_DIR}/context/tandeko.conf.json")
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

# Overridable at configure time (-D), so that test builds reach local fake services.
get_filename_component(_tk_frontend_default "${TK_FRONTEND_DIST_DEFAULT}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}/context")
set(TK_FRONTEND_DIR "${_tk_frontend_default}" CACHE PATH "Folder of the web application embedded in the program")
set(TK_IDENTIFIER "${TK_IDENTIFIER_DEFAULT}" CACHE STRING "Application identifier")
set(TK_API_BASE "${TK_API_BASE_DEFAULT}" CACHE STRING "Base URL of the upstream API")
set(TK_WEB_BASE "${TK_WEB_BASE_DEFAULT}" CACHE STRING "Base URL of the hosted web application")
set(TK_UPDATER_ENDPOINT "${TK_UPDATER_ENDPOINT_DEFAULT}" CACHE STRING "URL of the update manifest")
set(TK_UPDATER_PUBKEY "${TK_UPDATER_PUBKEY_DEFAULT}" CACHE STRING "Public key of the update signatures")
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
