# Built-in trust roots for the report-service client and the live-update listener: the public
# web roots that Debian ships as its Mozilla set, embedded at build time so the running program
# never reads a system store. Not /etc/ssl/certs/ca-certificates.crt: that bundle also carries
# every authority installed locally on the build machine.
set(OSTREL_ROOT_CERTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Directory of PEM root certificates (*.crt) embedded into the desktop core")
file(GLOB OSTREL_ROOT_CERT_FILES CONFIGURE_DEPENDS "${OSTREL_ROOT_CERTS_DIR}/*.crt")
if(NOT OSTREL_ROOT_CERT_FILES)
  message(FATAL_ERROR "no root certificates in ${OSTREL_ROOT_CERTS_DIR}: install ca-certificates")
endif()
set(OSTREL_ROOT_CERTS_INC "${CMAKE_CURRENT_BINARY_DIR}/generated/root_certs_data.inc")
add_custom_command(
  OUTPUT "${OSTREL_ROOT_CERTS_INC}"
  COMMAND "${CMAKE_COMMAND}" -DIN_DIR=${OSTREL_ROOT_CERTS_DIR} -DOUT=${OSTREL_ROOT_CERTS_INC}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_root_certs.cmake"
  DEPENDS ${OSTREL_ROOT_CERT_FILES} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_root_certs.cmake"
  COMMENT "Embedding the built-in root certificates"
  VERBATIM)
target_sources(ostrel_desktop_core PRIVATE "${OSTREL_ROOT_CERTS_INC}")
target_include_directories(ostrel_desktop_core PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/src/root_certs.cpp"
  PROPERTIES OBJECT_DEPENDS "${OSTREL_ROOT_CERTS_INC}")

# The engine comparison test serves a generated demo database (the generator lives in tools/).
# The test targets are made after this file is read, hence the deferred call.
function(ostrel_desktop_link_demo_db)
  if(TARGET ostrel_demo_db_lib AND TARGET api_engine_test)
    target_link_libraries(api_engine_test PRIVATE ostrel_demo_db_lib)
  endif()
endfunction()
cmake_language(DEFER CALL ostrel_desktop_link_demo_db)
