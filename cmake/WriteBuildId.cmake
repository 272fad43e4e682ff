# Run at every build. OUTPUT is touched only when the commit differs, so a new commit recompiles
# that one file and nothing else does.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE commit RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
    set(commit 00000000)
endif()
string(SUBSTRING ${commit} 0 8 BUILD_ID)
configure_file(${SOURCE_DIR}/src/support/BuildInfo.cpp.in ${OUTPUT} @ONLY)
