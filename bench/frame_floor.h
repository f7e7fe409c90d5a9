// The frame-shaped memory loop that stands for this CPU's floor of a
// title-scene frame (bench_floor.cpp).
#pragma once

namespace ondavi::bench {

// Seconds one floor frame takes here: the median of a few dozen, measured
// once per process with the kernels' instruction set (ONDAVI_SIMD caps it).
double FrameFloorSeconds();

}  // namespace ondavi::bench
