// A file of the game's sound that takes the card's driver from its own folder by its bare name.
#include "sound_card.h"
