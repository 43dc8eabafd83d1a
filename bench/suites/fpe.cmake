# Format-preserving encryption.
