# Install rules and the package config (filled later).
