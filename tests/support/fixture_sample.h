// fixture_sample.h - which lines of a heavy model fixture a run takes.
//
// The normal build runs every line of every fixture.  A sanitizer build
// (compiled with QBR_SANITIZER_BUILD) runs the lines of a heavy fixture
// that a runner samples with FixtureSample at its stride: the first and then
// every stride-th, so both ends of a fixture's first lines and a spread of
// the rest still run.  QBR_FULL_FIXTURES=1 in the environment takes every
// line in any build.
#pragma once

namespace qbr::test {

// True in a build compiled with sanitizers.
bool sanitizerBuild();

// The stride a sampler takes lines at: 1 in the normal build or with
// QBR_FULL_FIXTURES set, else sanitizerStride.
int fixtureStride(int sanitizerStride);

class FixtureSample {
public:
    explicit FixtureSample(int sanitizerStride) : stride_(fixtureStride(sanitizerStride)) {}
    // Called once per candidate line: whether to run it.
    bool take() { return next_++ % stride_ == 0; }
    int stride() const { return stride_; }

private:
    int stride_;
    long next_ = 0;
};

} // namespace qbr::test
