# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The rules that run the passes declared in scripts/ci.mk, which includes
# this file last: each pass after what it needs, through scripts/ci-pass.
ci_pass = scripts/ci-pass $(logs)
.PHONY: all list closure $(passes)
all: $(passes)
$(foreach p,$(passes),$(eval $(p): $($(p).needs)))
$(passes):
	@$(ci_pass) $@ $($@.user) $($@.run)
$(foreach p,$(patterns),$(eval $(p): ; @$$(ci_pass) $$@ root $$($(p).run)))

# list: each pass, its user and its line.
quote = '$(subst ','\'',$(1))'
list:
	@$(foreach p,$(passes),printf '%-14s %-6s %s\n' $(p) $($(p).user) $(call quote,$($(p).checks));)
	@$(foreach p,$(patterns),printf '%-14s %-6s %s\n' $(call quote,$(subst %,*,$(p))) root $(call quote,$($(p).checks));)

# closure GOALS="NAME...": the passes that make runs for GOALS, those they
# need first, each once.
needed = $(foreach t,$(1),$(call needed,$($(t).needs)) $(t))
once = $(if $(1),$(firstword $(1)) $(call once,$(filter-out $(firstword $(1)),$(1))))
closure:
	@echo $(call once,$(call needed,$(or $(GOALS),$(passes))))
