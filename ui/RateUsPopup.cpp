#include "ui/RateUsPopup.h"

void RateUsPopup::Show() { gameObject()->SetActive(true); }
