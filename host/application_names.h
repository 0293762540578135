#pragma once

namespace minglan {

// Names the running application: the organisation and application names (they name the folders of
// its preferences and data) and the name shown to the user. Call it once the application object
// exists, before the window is made.
void nameApplication();

} // namespace minglan
