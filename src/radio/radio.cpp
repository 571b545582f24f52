/*
 * Holds the upward hooks of the transceiver links and registers the Serial, Cat, CatSerial and
 * RigNet thread bodies.
 */
#include "core/threads.h"
#include "radio/cat_link.h"
#include "radio/extio_link.h"
#include "radio/ft817.h"
#include "radio/radio_hooks.h"
#include "radio/rig_net.h"

RadioHooks radioHooks;

void RegisterRadio() {
  RegisterThreadBody(ThreadId::Serial, Serial);
  RegisterThreadBody(ThreadId::Cat, Cat);
  RegisterThreadBody(ThreadId::CatSerial, CatSerial);
  RegisterThreadBody(ThreadId::RigNet, RigNet);
}
