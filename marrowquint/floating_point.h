// The floating-point unit's reset at the start of the program: its default
// state, in which every floating-point exception is masked. The program does
// no floating-point arithmetic; the reset makes sure that nothing inherited
// can turn one into a fault. Written for each target (floating_point_*.cpp),
// without the maths library, so that the program loads no library but the
// C library.
#pragma once

void Reset_Floating_Point();
