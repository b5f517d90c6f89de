# What the sanitizer build folders add (cmake/Sanitizers.cmake sets their flags).
# build.sh runs each folder's ctest with the label below.

if ("thread" IN_LIST QUORVANE_SANITIZE)
    # The tests whose threads meet: the audio queue's producer and consumer, the
    # bridge thread's start and stop, and a socket written while another thread reads.
    gtest_discover_tests(quorvane_unit_tests
        TEST_PREFIX "threaded."
        TEST_FILTER "Queue.*:BridgeObject.*:WriteAll.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES RESOURCE_LOCK quorvane_ports LABELS threaded)

    if (TARGET quorvane_session_tests)
        gtest_discover_tests(quorvane_session_tests
            TEST_PREFIX "threaded."
            DISCOVERY_MODE PRE_TEST
            PROPERTIES RESOURCE_LOCK quorvane_ports LABELS threaded TIMEOUT 300)
    endif()
endif()

if ("realtime" IN_LIST QUORVANE_SANITIZE)
    # The audio callback inside a real-time context of RealtimeSanitizer.
    quorvane_add_test_program(quorvane_rtsan_tests RealtimeSanitizerTests.cpp WsTestClient.cpp)
    gtest_discover_tests(quorvane_rtsan_tests
        DISCOVERY_MODE PRE_TEST
        PROPERTIES RESOURCE_LOCK quorvane_ports LABELS realtime)
endif()
