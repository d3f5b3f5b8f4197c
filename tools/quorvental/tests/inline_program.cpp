// The C++ program of the readers' comparison: templates, member functions,
// a lambda and a namespace, inlined into one another at -O2 (C++ names, as
// DWARF gives them through declarations and abstract origins), built
// freestanding without the C++ library.
namespace shapes {

static volatile int sink;

template <typename T>
struct Box {
  T value;
  T Twice() const { return value + value; }
  template <typename F>
  T Apply(F f) const {
    return f(value) + Twice();
  }
};

inline int Scale(int x) {
  return x * 3 + (x >> 1);
}

}  // namespace shapes

__attribute__((noinline)) int run(int n) {
  shapes::Box<int> box{n};
  int total = 0;
  for (int i = 0; i < n; ++i) {
    total += box.Apply([i](int v) { return shapes::Scale(v ^ i); });
    if (shapes::sink & 1) total -= box.Twice();
  }
  return total;
}

extern "C" void _start() {
  shapes::sink = run(shapes::sink + 5);
  for (;;) {
  }
}
