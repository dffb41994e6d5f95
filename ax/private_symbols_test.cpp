#include "ax/private_symbols.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace trel::ax {
namespace {

// A symbol table standing in for the default namespace: names -> addresses.
class HierarchySymbols {
  public:
    HierarchySymbols() {
        for (const char* suffix :
             {"ArrayAttributes", "MaxDepth", "MaxArrayCount", "ReturnAttributeErrors",
              "IncompleteResult", "ResultValue", "ResultError", "ResultCount"}) {
            std::string name = std::string("kAXUIElementCopyHierarchy") + suffix + "Key";
            texts_[name] = "text of " + name;
        }
    }
    void remove(const std::string& name) { texts_.erase(name); }
    void setText(const std::string& name, std::string text) { texts_[name] = std::move(text); }
    void removeFunction() { hasFunction_ = false; }

    AXHierarchySPI::SymbolLookup lookup() {
        return [this](std::string_view name) -> const void* {
            if (name == "AXUIElementCopyHierarchy")
                return hasFunction_ ? reinterpret_cast<const void*>(&copy) : nullptr;
            auto it = texts_.find(std::string(name));
            return it == texts_.end() ? nullptr : &it->second;
        };
    }

    static platform::AXError copy(const platform::AXElement&, const std::vector<std::string>&,
                                  const platform::AXValue*, platform::AXValue*) {
        return platform::AXError::Success;
    }

  private:
    std::map<std::string, std::string> texts_;
    bool hasFunction_ = true;
};

TEST(AXHierarchySPI, ResolvesTheFunctionAndItsEightKeys) {
    HierarchySymbols symbols;
    auto spi = AXHierarchySPI::resolve(symbols.lookup());
    ASSERT_TRUE(spi.has_value());
    EXPECT_EQ(spi->copy, &HierarchySymbols::copy);
    EXPECT_EQ(spi->arrayAttributesKey, "text of kAXUIElementCopyHierarchyArrayAttributesKey");
    EXPECT_EQ(spi->maxDepthKey, "text of kAXUIElementCopyHierarchyMaxDepthKey");
    EXPECT_EQ(spi->maxArrayCountKey, "text of kAXUIElementCopyHierarchyMaxArrayCountKey");
    EXPECT_EQ(spi->returnErrorsKey, "text of kAXUIElementCopyHierarchyReturnAttributeErrorsKey");
    EXPECT_EQ(spi->incompleteKey, "text of kAXUIElementCopyHierarchyIncompleteResultKey");
    EXPECT_EQ(spi->valueKey, "text of kAXUIElementCopyHierarchyResultValueKey");
    EXPECT_EQ(spi->errorKey, "text of kAXUIElementCopyHierarchyResultErrorKey");
    EXPECT_EQ(spi->countKey, "text of kAXUIElementCopyHierarchyResultCountKey");
}

TEST(AXHierarchySPI, IsAbsentWhenAnythingIsMissing) {
    {
        HierarchySymbols symbols;
        symbols.removeFunction();
        EXPECT_FALSE(AXHierarchySPI::resolve(symbols.lookup()));
    }
    {
        HierarchySymbols symbols;
        symbols.remove("kAXUIElementCopyHierarchyResultCountKey");
        EXPECT_FALSE(AXHierarchySPI::resolve(symbols.lookup()));
    }
    {
        HierarchySymbols symbols;
        symbols.setText("kAXUIElementCopyHierarchyMaxDepthKey", "");
        EXPECT_FALSE(AXHierarchySPI::resolve(symbols.lookup()));
    }
}

}  // namespace
}  // namespace trel::ax
