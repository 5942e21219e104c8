# Cross build of the driver as a 32-bit x86 Windows kernel image with Debian's
# mingw-w64 compiler and binutils, and nothing of their headers or libraries:
# the platform is declared in platform/, and image/ makes the import libraries.
#
# The target is no Windows user-mode program (no C runtime, no startup code,
# no kernel32), so CMake is told "Generic" rather than "Windows": that keeps
# its user-mode defaults (standard libraries, import library of the program,
# .exe suffix) out of the link. _WIN32 and __i386__ come from the compiler
# itself, and they select the platform's calling conventions in
# platform/nt_base.h.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TELESLICE_TARGET_TRIPLE i686-w64-mingw32)
set(CMAKE_CXX_COMPILER ${TELESLICE_TARGET_TRIPLE}-g++)

# Nothing can be linked until image/ has made the import libraries, so the
# compiler checks stop at a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Code generation for kernel code, every flag for a reason:
# -ffreestanding           no hosted library behind the compiler: it assumes
#                          nothing of the C library (only memcpy, memset and
#                          memmove may still be called, and the kernel has them)
# -fno-exceptions -fno-rtti
# -fno-threadsafe-statics  no guard calls into a C++ runtime
# -fno-asynchronous-unwind-tables -fno-unwind-tables
#                          no .eh_frame: nothing unwinds kernel frames
# -mno-stack-arg-probe     no ___chkstk_ms calls for large frames: the kernel
#                          exports no such helper, and a kernel stack is
#                          resident and does not grow page by page
# -Werror=frame-larger-than=1024
#                          and so no frame may be large enough to step over
#                          the guard page below a kernel stack (12 KB in all)
# -fno-stack-protector     no __stack_chk_* references
# -mgeneral-regs-only      no x87, MMX or SSE code: kernel code on x86 may use
#                          floating-point state only between saving and
#                          restoring it, and the driver is integer-only (any
#                          floating point left would call libgcc and not link)
# -fno-ident               no compiler version string in the image
set(CMAKE_CXX_FLAGS_INIT
    "-ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables -fno-unwind-tables -mno-stack-arg-probe \
-Werror=frame-larger-than=1024 -fno-stack-protector -mgeneral-regs-only -fno-ident")

# No startup files, no C or C++ runtime, no libgcc, no mingw import library:
# the image links our objects and our import libraries only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles")

