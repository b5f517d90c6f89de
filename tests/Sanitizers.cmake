# What the sanitizer build folders add (cmake/Sanitizers.cmake sets their flags).
# build.sh runs each folder's ctest with the label below.

if ("thread" IN_LIST QUORVANE_SANITIZE)
    # The tests whose threads meet: the audio queue's producer and consumer, the
    # bridge thread's start and stop, and a socket written while another thread reads.
    # build.sh builds only these programs here.
    gtest_discover_tests(quorvane_unit_tests
        TEST_PREFIX "threaded."
        TEST_FILTER "Queue.*:BridgeObject.*:WriteAll.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES RESOURCE_LOCK quorvane_ports LABELS threaded)

    # Every session test, the fault and load ones included: the bridge thread, the
    # test's clients and, in some, a paced audio thread.
    foreach(program IN ITEMS quorvane_session_tests quorvane_fault_tests)
        if (TARGET ${program})
            gtest_discover_tests(${program}
                TEST_PREFIX "threaded."
                DISCOVERY_MODE PRE_TEST
                PROPERTIES RESOURCE_LOCK quorvane_ports LABELS threaded TIMEOUT 300)
        endif()
    endforeach()
endif()

if ("realtime" IN_LIST QUORVANE_SANITIZE)
    # The audio callback inside a real-time context of RealtimeSanitizer.
    quorvane_add_test_program(quorvane_rtsan_tests RealtimeSanitizerTests.cpp WsTestClient.cpp)
    gtest_discover_tests(quorvane_rtsan_tests
        DISCOVERY_MODE PRE_TEST
        PROPERTIES RESOURCE_LOCK quorvane_ports LABELS realtime)
endif()
