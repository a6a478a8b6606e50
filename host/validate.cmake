# quor validate: the checks, the inputs they feed, the child processes that
# run them and the report; the ELF reader for the exports check.
target_sources(quor_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/ExportedSymbols.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ValidationReport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ValidatorInputs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ValidatorChecks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Validator.cpp)
