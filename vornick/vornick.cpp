#include "vornick/vornick.h"

#include "errors/stack_guard.h"
#include "vornick/activation.h"

[[gnu::noinline]] Integer vornick(Natural base, Natural limit) {
  Integer result;
  if (base > limit) {
    result = -1;
  } else if (base == limit) {
    result = 1;
  } else {
    errors::Check_Stack_Room();
    const Integer nested = Keep_Activation(vornick(base + 1, limit));
    result = Wrapping_Product(base, nested);
  }
  return result;
}
