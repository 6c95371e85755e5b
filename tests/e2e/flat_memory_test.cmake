# Included from tests/CMakeLists.txt: the end-to-end test that memory stays
# flat however large the input.
add_executable(flat_memory_test ${CMAKE_CURRENT_LIST_DIR}/flat_memory_test.cpp)
marrowquint_test_code(flat_memory_test)
target_link_libraries(flat_memory_test PRIVATE program_runner GTest::gtest GTest::gtest_main)
add_dependencies(flat_memory_test marrowquint)
gtest_discover_tests(flat_memory_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
