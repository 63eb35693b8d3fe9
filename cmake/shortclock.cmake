# markforge_shortclock: a test-only build of the executable whose idle limit
# for kept-alive connections and write limit run a hundred times faster
# (120 s becomes 1.2 s, 30 s becomes 300 ms), so that the abuse tests can
# watch them expire. It compiles the entry and
# the service start-up again with MARKFORGE_SHORTCLOCK; the linker then takes
# the service's functions from those objects and never pulls serve.cpp's
# object out of markforge_lib. The shipped executable is not affected.
add_executable(markforge_shortclock src/main.cpp src/cli/serve.cpp)
target_compile_definitions(markforge_shortclock PRIVATE MARKFORGE_SHORTCLOCK=1)
target_link_libraries(markforge_shortclock PRIVATE markforge_lib markforge_link)

add_dependencies(e2e_tests markforge_shortclock)
target_compile_definitions(e2e_tests PRIVATE MARKFORGE_SHORTCLOCK_EXE="$<TARGET_FILE:markforge_shortclock>")
