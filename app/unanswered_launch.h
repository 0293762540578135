#pragma once

#include <QStringList>

namespace pagora {

class ProviderContainer;

// A launch that could neither take the library nor hand its files to the instance that holds it (that
// instance never answered): logs the files it was given, which are not opened, and tells the user so
// in a message box, in the language the container's locale gives, before the launch ends.
void tellUnansweredLaunch(ProviderContainer &scope, const QStringList &files);

} // namespace pagora
