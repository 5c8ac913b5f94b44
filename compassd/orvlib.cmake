# The azimuth library is integer-only: keep the compiler from using the VFP
# registers even to move 64-bit values, so the objects hold no VFP code.
target_compile_options(compassd_lib PRIVATE -mgeneral-regs-only)
