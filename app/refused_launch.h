#pragma once

#include "services/single_instance.h"

#include <QStringList>

namespace pagora {

class ProviderContainer;

// A launch that could neither take the library nor hand its files to the instance that holds it,
// because that instance never answered (`failed`) or runs in another session (`elsewhere`): logs the
// files it was given, which are not opened, and tells the user why in a message box, in the language
// the container's locale gives, before the launch ends.
void tellRefusedLaunch(ProviderContainer &scope, SingleInstance::Role why, const QStringList &files);

} // namespace pagora
