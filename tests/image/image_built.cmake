# The image run's first test: the image it runs is there. It is built by
# the image preset, not by the 32-bit build that runs it.
if(NOT EXISTS "${IMAGE}")
    message(FATAL_ERROR "${IMAGE} is not built; build it first: cmake --workflow --preset image")
endif()
