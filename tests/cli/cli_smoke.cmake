message(STATUS "smoke")
