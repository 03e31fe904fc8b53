# Run by CPack before it packs: gives every staged file and folder one fixed
# time, so that the ZIP's bytes depend only on what it holds.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
execute_process(COMMAND touch -h -d @${CPACK_QLGATE32_SOURCE_DATE_EPOCH}
                        ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${staged}
                COMMAND_ERROR_IS_FATAL ANY)
