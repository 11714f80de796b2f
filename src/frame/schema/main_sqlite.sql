
-- SQLite only: the triggers that keep the versions of Question in TableVersion. Every
-- change that can move an id into or out of a type's or category's list sets a fresh
-- random value of 'Question', not a count: a count could come round again on different
-- rows (after a rolled-back transaction, or in a file restored from a copy at the same
-- path). Every change of a question at all sets one of 'QuestionRow'.
CREATE TRIGGER Question_Added AFTER INSERT ON Question
BEGIN
  UPDATE TableVersion SET TableVersion_Value = random()
    WHERE TableVersion_Table IN ('Question', 'QuestionRow');
END;
CREATE TRIGGER Question_Deleted AFTER DELETE ON Question
BEGIN
  UPDATE TableVersion SET TableVersion_Value = random()
    WHERE TableVersion_Table IN ('Question', 'QuestionRow');
END;
CREATE TRIGGER Question_Moved AFTER UPDATE OF Question_Id, Question_Type, Question_Category
  ON Question
BEGIN
  UPDATE TableVersion SET TableVersion_Value = random() WHERE TableVersion_Table = 'Question';
END;
CREATE TRIGGER Question_Edited AFTER UPDATE ON Question
BEGIN
  UPDATE TableVersion SET TableVersion_Value = random() WHERE TableVersion_Table = 'QuestionRow';
END;
