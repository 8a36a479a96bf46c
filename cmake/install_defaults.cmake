# Runs at install time (cmake --install, with the prefix and DESTDIR given there): fills the
# machine-wide defaults for the prefix the files really go to and puts them where the installed
# programs look for them, <prefix>/etc/tarnovel, or /etc/tarnovel for the prefix /usr, as the
# GNU install directories have it. Folders left empty when configuring go under the same prefix.
#   TEMPLATE, SERVICE_URL, SPOOLDIR, ATTACHMENT_DIR, BINARY_DIR are set by the caller.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_etc "/etc")
  set(_var "/var")
else()
  set(_etc "${CMAKE_INSTALL_PREFIX}/etc")
  set(_var "${CMAKE_INSTALL_PREFIX}/var")
endif()
set(BASE "${SERVICE_URL}")
set(SPOOLDIR "${SPOOLDIR}")
if(SPOOLDIR STREQUAL "")
  set(SPOOLDIR "${_var}/spool/tarnovel")
endif()
set(DEMO "${ATTACHMENT_DIR}")
if(DEMO STREQUAL "")
  set(DEMO "${_var}/lib/tarnovel")
endif()
configure_file("${TEMPLATE}" "${BINARY_DIR}/install/hklm.reg" @ONLY)
file(INSTALL DESTINATION "${_etc}/tarnovel" TYPE FILE FILES "${BINARY_DIR}/install/hklm.reg")
