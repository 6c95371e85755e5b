// The floating-point unit's reset at the start of the program: its default
// state, in which every floating-point exception is masked. The program does
// no floating-point arithmetic; the reset makes sure that nothing inherited
// can turn one into a fault. Written for each system (floating_point_*.cpp):
// on Linux the C library's default environment, on Windows the runtime's
// reset.
#pragma once

void Reset_Floating_Point();
