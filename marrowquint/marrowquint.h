// The trial driver: five trials, each prompting for two integers, echoing
// them and writing their range product.
#pragma once

void marrowquint();
