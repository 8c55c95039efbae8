#include "report/rankings.h"

#include <limits>
#include <utility>

namespace kelmar::report {

namespace {

std::size_t TreeSize(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size *= 2;
  return size;
}

// A max tree over the keys now at each position, for "the first position
// from p on whose key is greater than x".
class GreaterFinder {
 public:
  GreaterFinder(const std::vector<RankKey>& keys,
                const std::vector<std::uint32_t>& order)
      : n_(order.size()), size_(TreeSize(order.size())),
        tree_(2 * size_, kLowest) {
    for (std::size_t p = 0; p < n_; ++p) tree_[size_ + p] = keys[order[p]];
    for (std::size_t node = size_ - 1; node >= 1; --node) Pull(node);
  }

  // The first position q >= from with x < key(q); n when there is none.
  std::size_t FindFirstGreater(std::size_t from, const RankKey& x) const {
    if (from >= n_) return n_;
    std::size_t node = size_ + from;
    for (;;) {
      if (x < tree_[node]) {
        while (node < size_) {
          node *= 2;
          if (!(x < tree_[node])) ++node;
        }
        return node - size_;
      }
      while (node & 1) node >>= 1;  // climb while a right child
      if (node == 0) return n_;     // ran past the root
      ++node;                       // the subtree just to the right
    }
  }

  void Set(std::size_t position, const RankKey& key) {
    std::size_t node = size_ + position;
    tree_[node] = key;
    for (node >>= 1; node >= 1; node >>= 1) Pull(node);
  }

 private:
  static constexpr RankKey kLowest{0, std::numeric_limits<std::int64_t>::min()};

  void Pull(std::size_t node) {
    const RankKey& left = tree_[2 * node];
    const RankKey& right = tree_[2 * node + 1];
    tree_[node] = left < right ? right : left;
  }

  std::size_t n_;
  std::size_t size_;
  std::vector<RankKey> tree_;
};

// A tree over the positions not yet placed, answering "the last position
// with the greatest key".
class LastMaxFinder {
 public:
  explicit LastMaxFinder(const std::vector<double>& keys)
      : size_(TreeSize(keys.size())), tree_(2 * size_) {
    for (std::size_t p = 0; p < keys.size(); ++p) {
      tree_[size_ + p] = Node{keys[p], static_cast<std::uint32_t>(p), true};
    }
    for (std::size_t node = size_ - 1; node >= 1; --node) Pull(node);
  }

  // REQUIRES: at least one position is live.
  std::uint32_t LastMax() const { return tree_[1].position; }

  void Set(std::size_t position, double key) {
    tree_[size_ + position].key = key;
    Update(position);
  }
  void Retire(std::size_t position) {
    tree_[size_ + position].live = false;
    Update(position);
  }

 private:
  struct Node {
    double key = 0;
    std::uint32_t position = 0;
    bool live = false;
  };

  void Update(std::size_t position) {
    for (std::size_t node = (size_ + position) >> 1; node >= 1; node >>= 1) {
      Pull(node);
    }
  }
  // The right child holds later positions: it wins ties.
  void Pull(std::size_t node) {
    const Node& left = tree_[2 * node];
    const Node& right = tree_[2 * node + 1];
    if (!right.live) {
      tree_[node] = left;
    } else if (!left.live) {
      tree_[node] = right;
    } else {
      tree_[node] = left.key <= right.key ? right : left;
    }
  }

  std::size_t size_;
  std::vector<Node> tree_;
};

std::vector<std::uint32_t> Identity(std::size_t n) {
  std::vector<std::uint32_t> order(n);
  for (std::size_t p = 0; p < n; ++p) order[p] = static_cast<std::uint32_t>(p);
  return order;
}

std::vector<RankKey> KeysOf(const std::vector<UserRec>& users,
                            RankKey (*keyOf)(const UserRec&)) {
  std::vector<RankKey> keys;
  keys.reserve(users.size());
  for (const UserRec& user : users) keys.push_back(keyOf(user));
  return keys;
}

std::int64_t Length(const std::string& text) {
  return static_cast<std::int64_t>(text.size());
}

}  // namespace

std::vector<std::uint32_t> ExchangeSortOrder(
    const std::vector<RankKey>& keys) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> order = Identity(n);
  if (n < 2) return order;
  GreaterFinder finder(keys, order);
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The record chain of pass i: each entry is the first one after the
    // previous that is strictly greater than it.
    chain.clear();
    chain.push_back(i);
    for (std::size_t at = i;;) {
      const std::size_t next = finder.FindFirstGreater(at + 1, keys[order[at]]);
      if (next >= n) break;
      chain.push_back(next);
      at = next;
    }
    if (chain.size() == 1) continue;
    // The swaps leave the last of the chain at i and every other chain
    // entry in the slot of the one after it.
    const std::uint32_t last = order[chain.back()];
    for (std::size_t t = chain.size() - 1; t >= 1; --t) {
      order[chain[t]] = order[chain[t - 1]];
      finder.Set(chain[t], keys[order[chain[t]]]);
    }
    order[i] = last;
    finder.Set(i, keys[last]);
  }
  return order;
}

std::vector<std::uint32_t> SelectionSortOrder(const std::vector<double>& keys) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> order = Identity(n);
  if (n < 2) return order;
  LastMaxFinder finder(keys);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t best = finder.LastMax();
    if (best != i) {
      std::swap(order[i], order[best]);
      finder.Set(best, keys[order[best]]);
    }
    finder.Retire(i);
  }
  return order;
}

void ComputeQuoteRatios(std::vector<UserRec>& users) {
  for (UserRec& user : users) {
    if (user.lines == 0) continue;
    const double lineShare = static_cast<double>(user.quotedLines) /
                             static_cast<double>(user.lines);
    // A counted line has at least 2 characters, so bytes is never 0 here.
    const double byteShare = user.bytes == 0
                                 ? 0.0
                                 : static_cast<double>(user.quotedBytes) /
                                       static_cast<double>(user.bytes);
    user.quoteRatio = (lineShare + byteShare) / 2;
  }
}

std::size_t RankQuoters(std::vector<UserRec>& users) {
  std::vector<double> keys;
  keys.reserve(users.size());
  for (const UserRec& user : users) keys.push_back(user.quoteRatio);
  ApplyOrder(users, SelectionSortOrder(keys));
  for (std::size_t p = users.size(); p > 0; --p) {
    if (users[p - 1].lines > 0 && users[p - 1].quoteRatio > 0) return p;
  }
  return 0;
}

std::size_t RankWriters(std::vector<UserRec>& users) {
  ApplyOrder(users, ExchangeSortOrder(KeysOf(users, [](const UserRec& u) {
               return RankKey{u.written, static_cast<std::int64_t>(u.bytes)};
             })));
  std::size_t shown = 0;
  while (shown < users.size() && users[shown].written > 0) ++shown;
  return shown;
}

std::size_t RankReceivers(std::vector<UserRec>& users) {
  ApplyOrder(users, ExchangeSortOrder(KeysOf(users, [](const UserRec& u) {
               return RankKey{u.received, 0};
             })));
  std::size_t shown = 0;
  while (shown < users.size() && users[shown].received > 0) ++shown;
  return shown;
}

std::size_t RankSubjects(std::vector<SubjectRec>& subjects) {
  std::vector<RankKey> keys;
  keys.reserve(subjects.size());
  for (const SubjectRec& s : subjects) {
    keys.push_back(RankKey{s.count, Length(s.text)});  // longer first
  }
  ApplyOrder(subjects, ExchangeSortOrder(keys));
  return subjects.size();
}

void RankTearlines(std::vector<TearlineRec>& tearlines) {
  std::vector<RankKey> keys;
  keys.reserve(tearlines.size());
  for (const TearlineRec& t : tearlines) {
    keys.push_back(RankKey{t.count, -Length(t.text)});  // shorter first
  }
  ApplyOrder(tearlines, ExchangeSortOrder(keys));
}

std::size_t ApplyListLimit(std::size_t n, std::int32_t listLimit) {
  if (listLimit > 0 && n > static_cast<std::size_t>(listLimit)) {
    return static_cast<std::size_t>(listLimit);
  }
  return n;
}

}  // namespace kelmar::report
