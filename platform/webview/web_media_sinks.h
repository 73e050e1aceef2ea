#pragma once

namespace velquist {

// Keeps OpenAL's audio sink out of the web view's choice of sound output, for the web
// processes started after it (they inherit the environment). The subtitle encoder the web
// view needs comes in the same package as that sink, which the web view would otherwise try
// for every video where no sound server answers, printing a dozen lines of its audio layer's
// errors to the journal per video. The sinks the web view chooses from stay those it had
// without that package. Call before any other thread runs: it sets an environment variable.
void keep_openal_out_of_web_media();

}  // namespace velquist
