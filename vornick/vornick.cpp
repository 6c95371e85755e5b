/*
 * Recurses from base up to limit, then multiplies while unwinding.
 */
#include "vornick/vornick.h"

#include "errors/stack_room.h"
#include "vornick/activation.h"

[[gnu::noinline]] Integer vornick(Natural base, Natural limit) {
  Integer result;
  if (base > limit) {
    result = -1;
  } else if (base == limit) {
    result = 1;
  } else {
    // Here base < limit, so base + 1 cannot overflow and nested calls never yield the -1 case.
    const Integer nested = Keep_Activation(errors::Call_With_Stack_Room<vornick>(base + 1, limit));
    result = Wrapping_Product(base, nested);
  }
  return result;
}
