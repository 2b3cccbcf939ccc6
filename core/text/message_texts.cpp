/*
 * Holds the program's user texts in English and Russian and turns a message number into finished
 * text. A lookup picks the table of a language, finds the number by binary search and expands the
 * source: escapes such as %n become characters, and inserts such as %1!s! are replaced by the
 * caller's values. The language in force is one atomic number, shared by all threads and settled
 * by set_ui_language or by the first call of ui_language. Failures come back as an empty optional
 * rather than as partly built text.
 */
#include "core/text/message_texts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include "core/text/text_utils.h"

namespace ost {

namespace {

// Entries in number order. Both languages hold the same numbers with the
// same inserts and line breaks; a test walks the two tables.
constexpr MessageEntry english[] = {
    {257, u"Undo"},
    {258, u"Redo"},
    {301, u"Show spectrum data points"},
    {304, u"Show difference between model envelope and spectrum data"},
    {305, u"Show subspectra"},
    {306, u"Show grid"},
    {307, u"Normalize display to model baseline"},
    {308, u"Zoom to 100%%"},
    {311, u"View standard deviations of spectrum data points"},
    {312, u"View lines found in experimental data"},
    {351, u"Run fit"},
    {352, u"Do one &iteration"},
    {353, u"Stop fit"},
    {363, u"Pause fit"},
    {401, u"Exclusion range mode"},
    {402, u"Exclusion range removal mode"},
    {403, u"Zoom mode"},
    {991, u"Copy to clipboard"},
    {992, u"Paste from clipboard"},
    {993, u"Cut to clipboard"},
    {50000, u"Ostrafel"},
    {50001, u"OK"},
    {50002, u"Cancel"},
    {50003, u"Fitting%1!s!"},
    {50004, u"Waiting%1!s!"},
    {50005, u"Data"},
    {50006, u"Initial paramaters"},
    {50007, u"Fit results"},
    {50008, u"Difference to data"},
    {50009, u"Components"},
    {50010, u"Grid"},
    {50011, u"Normalize"},
    {50012, u"Do you want to save model changes?"},
    {50013, u"Do you want to save spectrum changes?"},
    {50014, u"Do you want to close the application?"},
    {50015, u"Save failed"},
    {50016, u"File:%t%1!s!%nError:%t%2!s!"},
    {50017, u"Filtering failed: %1!s!"},
    {50018, u"g is too small"},
    {50019, u"step is too small"},
    {50020, u"chisq is small enough"},
    {50021, u"iteration limit reached"},
    {50022, u"nu is too large"},
    {50023, u"chisq does not significantly decrease after many iterations"},
    {50024, u"stopped by caller"},
    {50025, u"step is too small relative to stddev"},
    {50026, u"number of variables is greater than the number of data points"},
    {50027, u"unspecified exit reason"},
    {50028, u"no variables"},
    {50029, u"stddev is zero"},
    {50030, u"Starting fit"},
    {50031, u"Fit complete in %2!s!: %1!s!"},
    {50032, u"iterations"},
    {50033, u"Initial parameters"},
    {50034, u"Fit results"},
    {50035, u"Correlations"},
    {50036, u"SVD Vectors"},
    {50037,
     u"The spectrum is not calibrated.%nPlease enter calibration data in spectrum properties."},
    {50038, u"Calibration"},
    {50039, u"Data analysis failed"},
    {50040, u"Can't find any lines in data"},
    {50041,
     u"Can't find the required number of lines for this model (found %1!u!), please change "
     u"filter width or add lines"},
    {50042, u"Can't load isotope definitions: %1!s!"},
    {50043, u"The channels number is different from current spectrum.%nAdd anyway?"},
    {50044,
     u"The channels number is different from current spectrum.%nConvert calibration data to "
     u"current number of channels?"},
    {50045, u"The calibration parameters are not the same.%nAdd anyway?"},
    {50046, u"Add spectrum."},
    {50047, u"Invalid parameter format: %1!s!"},
    {50048, u"Invalid distribution parameters"},
    {50049, u"Parameter name mismatch between program(%1!s!) and model file(%2!s!)"},
    {50050, u"Parameter count mismatch between program(%1!u!) and model file(%2!u!)"},
    {50051, u"Model requires an isotope (%1!s!)"},
    {50052, u"Isotope not found (%1!s!)"},
    {50053, u"Model not found (%1!s!)"},
    {50054, u"Invalid reference to a linked variable"},
    {50055, u"The file contains no data points"},
    {50056, u"Invalid first/last channels (%1!u!, %2!u!)"},
    {50057, u"Invalid last channel (%1!u!)"},
    {50058,
     u"%1!s!%n%nΓτ=%2!s! mm/s%nEγ=%3!s! keV%ng_gr=%4!s!%ng_ex=%5!s!%nQ_ex=%6!s! b=10⁻²⁸ "
     u"m²%n%nK=%7!s! kOe/(mm/s)%nL=%8!s! (radian/s)/(mm/s)%nα=%9!s!%nβ=%10!s!"},
    {50059, u"Information"},
    {50060, u"&Delete subspectrum\tDel"},
    {50061, u"&Delete expression\tDel"},
    {50062, u"At least one parameter should be selected"},
    {50063, u"Distribution values"},
    {50064, u"Information ranges"},
    {50065, u"Weights"},
    {50066, u"Value:"},
    {50067, u"New language will be available after application restart"},
    {50068, u"Incorrect model for deconvolution, please use a single Lorenz singlet distribution"},
    {50069, u"Source line width should be smaller than model line width (%1!s!)"},
    {50070, u"Recoilless gamma rays fraction times effect probablity should be more than %1!s!"},
    {50071, u"Values must be positive."},
    {50072, u"Filter width (mm/s):"},
    {50073, u"Filter width (channels):"},
    {50074, u"Invalid filter width"},
    {50075, u"Add all"},
    {50076, u"N₀ (imp)"},
    {50077, u"Q"},
    {50078, u"Width at half height (mm/s)"},
    {50079, u"Center at half height (mm/s)"},
    {50080, u"Velocity interval center (mm/s)"},
    {50081, u"Area (imp*mm/s)"},
    {50082, u"Center of mass (mm/s)"},
    {50083, u"Dispersion (mm²/s²)"},
    {50084, u"StdDev (mm/s)"},
    {50085, u"Lines"},
    {50086, u"Transform"},
    {50093, u"Model"},
    {50094, u"Spectrum data"},
    {50095, u"Spectrum statistics:"},
    {50096, u"Excluded ranges"},
    {50097, u"Data standard deviation"},
    {50098, u"Distribution standard deviation"},
    {50099, u"Components"},
    {50100, u"Detected lines"},
    {50101, u"Copy"},
    {50102, u"Cyclic dependecy: %1!s!"},
    {50103, u"Error"},
    {50104, u"Work folder: "},
    {50105,
     u"The file %1!s! seems to be damaged: it declares %2!u! channels, but holds only "
     u"%3!u!.%nUse it anyway?"},
    {50106, u"The file %1!s! seems to be damaged: its last line is cut short.%nUse it anyway?"},
    {50107, u"\"%1!s!\" is not a number.%nPlease enter one finite number, such as -1.5e-3."},
    {50108,
     u"The file %1!s! seems to be damaged: the lines after \"%2!s!:\" end without "
     u"\"%3!s!:\".%nUse it anyway?"},
    {50109, u"The file %1!s! is not a spectrum file: it holds none of the keys of a spectrum."},
    {50110, u"The file %1!s! is not a model file: it holds no subspectrum."},
    {50111, u"\"%1!s!\" is not allowed here.%nPlease enter a whole number from %2!u! to %3!u!."},
    {50112, u"Vmin must be less than Vmax."},
    {50113,
     u"\"%1!s!\" is not allowed here.%nPlease enter a number greater than 0, such as %2!s!."},
    {50114, u"\"%1!s!\" is not allowed here.%nPlease enter a number of 0 or more, such as %2!s!."},
    {50115,
     u"\"%1!s!\" is not allowed here.%nPlease enter a number greater than 0 and at most 1, such "
     u"as %2!s!."},
    {50116,
     u"\"%1!s!\" is not a bound.%nPlease enter one finite number, or -inf or inf for no bound."},
    {50117, u"Max must be greater than Min."},
    {50118,
     u"\"%1!s!\" is not a point range.%nPlease enter one point or a range of points such as "
     u"1-%2!u! (the points are numbered 1 to %2!u!)."},
    {50119,
     u"\"%1!s!\" is not a list of point ranges.%nPlease enter ranges such as 1-%2!u!, each from a "
     u"lower to a higher point, separated by commas or blanks (the points are numbered 1 to "
     u"%2!u!)."},
    {50120,
     u"\"%1!s!\" is not a weight.%nPlease enter one finite number, or * and a factor, such as *2."},
    {50121,
     u"The value of %1!s!, \"%2!s!\", is not a number.%nPlease enter one finite number, such as "
     u"-1.5e-3."},
    {50122, u"The manual was not found. It was looked for as%n%1!s!%n%2!s!"},
    {50123, u"No program could open the file%n%1!s!"},
    {50124, u"The file does not exist."},
    {50125, u"xdg-open, which finds the program for a file, is not installed."},
    {50126, u"The desktop could not start a program for it."},
    {50127,
     u"The value of %1!s!, \"%2!s!\", is not allowed.%nPlease enter a whole number from %3!s! to "
     u"%4!s!."},
    {50128,
     u"The value of %1!s!, \"%2!s!\", is not allowed.%nPlease enter one finite number other than "
     u"0, such as 0.1."},
    {50129, u"The value of %1!s!, \"%2!s!\", is not allowed.%nPlease enter one of: %3!s!."},
    {50130, u"The file %1!s! cannot be read.%n%2!s!"},
    {50131, u"\"%1!s!: %2!s!\" is not one finite number."},
    {50132, u"\"%1!s!: %2!s!\" is not one integer."},
    {50133,
     u"\"%1!s!: %2!s!\" is a channel price of 0: every point would lie at the same velocity."},
    {50134, u"\"%1!s!\" in the line \"%2!s!\" of \"%3!s!:\" is not a decimal number."},
    {50135,
     u"The line \"%1!s!\" holds a byte-order mark (U+FEFF), an invisible character that belongs "
     u"only at the start of a file."},
    {50136,
     u"The file %1!s! contains no data points: it holds no \"Spectrum:\", \"Data:\", "
     u"\"VelocitySpectrum:\" or \"VelocitySpectrumStdDev:\" block."},
    {50137, u"The file %1!s! contains no data points: \"%2!s!:\" holds no complete point."},
    {50138,
     u"The file %1!s! seems to be damaged: it declares %2!u! channels, but holds only %3!u!, and "
     u"its last value, \"%4!s!\", is cut short.%nUse it without that value?"},
    {50139,
     u"The file %1!s! seems to be damaged: the lines after \"%2!s!:\" end without \"%3!s!:\", "
     u"and the last value, \"%4!s!\", is cut short.%nUse it without that value?"},
    {50140,
     u"The file %1!s! seems to be damaged: its last value, \"%2!s!\", is cut short.%nUse it "
     u"without that value?"},
    {50141,
     u"The calibration \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" puts channel %5!s! at %6!s!, beyond "
     u"±%7!s!, where no spectrum lies."},
    {50142,
     u"The calibration \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" puts channels %5!s! and %6!s! at the "
     u"same x, %7!s!."},
    {50143,
     u"The calibration \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" puts channels %5!s! and %6!s! at %7!s! "
     u"and %8!s!, too close together for a plot to tell apart."},
    {50144, u"Point %1!s! holds an x that is not a finite number."},
    {50145, u"Point %1!s! lies at x = %2!s!, beyond ±%3!s!, where no spectrum lies."},
    {50146, u"Points 1 to %1!s! all lie at x = %2!s!, where a plot cannot tell them apart."},
    {50147,
     u"Points 1 to %1!s! lie between x = %2!s! and %3!s!, too close together for a plot to tell "
     u"apart."},
    {50148, u"Channel %1!s! holds a count that is not a finite number."},
    {50149, u"Point %1!s! (x = %2!s!) holds a count that is not a finite number."},
    {50150, u"Channel %1!s! holds a deviation that is not a finite number."},
    {50151, u"Point %1!s! (x = %2!s!) holds a deviation that is not a finite number."},
    {50152,
     u"The calibration \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" puts channel %5!s! at an x too large "
     u"to be a finite number, beyond ±%6!s!, where no spectrum lies."},
    {50153, u"The spectrum holds no data point, and a spectrum file without one does not open."},
    {50154, u"This change would leave no data point, and a spectrum without one does not open."},
    {50155,
     u"The transform \"%1!s!\" would leave no count to fit: no point would keep a positive "
     u"deviation."},
    {50156,
     u"The file %1!s! seems to be damaged: its excluded range \"%2!s!: %3!s!\" is not two "
     u"numbers, from and to.%nUse it without that range?"},
    {50157,
     u"The file %1!s! seems to be damaged: %2!u! of its excluded ranges are not two numbers, "
     u"from and to, the first \"%3!s!: %4!s!\".%nUse it without those ranges?"},
    {50160, u"Can't write the model: it holds no subspectrum"},
    {50161, u"Open failed"},
    {50162, u"Add subspectrum"},
    {50170,
     u"The links, free parameters or expressions of the model have changed since the fit: the "
     u"fit is given as it was made."},
    {50171, u"Written:%t%1!s!"},
    {50172, u"Not written:%t%1!s!"},
    {50173,
     u"The points of the distribution would not open again as a spectrum, so nothing was "
     u"written:%n%1!s!"},
    {50180, u"No point lies in the ignored ranges."},
    {50181, u"\"%1!s!\" was not done; nothing was changed.%n%2!s!"},
    {50182, u"Data point %1!s!"},
    {50190,
     u"The spectrum itself was not saved: it has no file. Save it as a spectrum file to keep "
     u"it with the files written."},
    {50191, u"the file holds the model as edited since the fit"},
    {50192, u"the file holds the spectrum without the changes made since it was read or saved"},
    {50193,
     u"\"%1!s!:\" lists %2!s! deviations for %3!s! points; it must list one for each point."},
    {50194, u"stddev is not positive"},
    {50195,
     u"The transform \"%1!s!\" would make the counts overflow: a count or its deviation would "
     u"lie beyond the largest number."},
    {50196, u"Pausing%1!s!"},
    {50197, u"\"%1!s!:\" lists 1 deviation for %2!s! points; it must list one for each point."},
    {50198, u"\"%1!s!:\" lists %2!s! deviations for 1 point; it must list one."},
    {50199,
     u"A model file can't hold the expression \"%1!s!\": its name may hold neither \"=\" nor a "
     u"line break, and its text no line break."},
    {50200,
     u"The value of %1!s!, \"%2!s!\", is not allowed.%nPlease enter two finite numbers, from and "
     u"to, such as -1.5 2."},
    {50210, u"the script ran longer than its time limit (%1!s! s)"},
    {50211, u"the evaluation ran longer than the time limit (%1!s! s)"},
    {50212, u"the script models were busy with the fit"},
    {50213, u"the script was stopped"},
    {50214, u"not enough memory"},
    {50215, u"Script model \"%1!s!\" (%2!s!): %3!s!"},
    {50216,
     u"Script model \"%1!s!\" (%2!s!): %3!s!. The setting \"ScriptTimeLimit\" sets the limit in "
     u"seconds."},
    {50217, u"Error loading library: %1!s!"},
    {50218, u"Error initializing library: %1!s!"},
    {50219, u"Error loading model: %1!s!"},
    {50220, u"Model initialize function failed: %1!s!"},
    {50221, u"Can't allocate new Lua state"},
    {50222, u"lua is not initialized"},
    {50223, u"Model has no inialize/F functions"},
    {50224, u"%1!s! is not a regular file"},
    {50225, u"loadModel did not return a table"},
    {50226,
     u"the model name \"%1!s!\" can't be kept in a model file: it holds \"(\", \":\" or a line "
     u"break"},
    {50227, u"the model name \"%1!s!\" is already taken by another model type"},
    {50228, u"A script model can't create another script model"},
    {50229, u"(error object is a %1!s! value)"},
};

// Inserts are addressed by number, so a translation may place them in another order or repeat one,
// as 50118 does with %2!u!. The letter between the exclamation marks must fit the type the caller
// passes: s takes text and u takes a number, and a mismatch makes the whole message fail. A
// literal percent sign is written twice, as in 308.
constexpr MessageEntry russian[] = {
    {257, u"Отменить"},
    {258, u"Повторить"},
    {301, u"Показать точки спектра"},
    {304, u"Показать разность огибающей модели и спектра"},
    {305, u"Показать подспектры"},
    {306, u"Показать сетку"},
    {307, u"Нормировать изображение на базовую линию модели"},
    {308, u"Масштаб 100%%"},
    {311, u"Показать стандартные отклонения точек спектра"},
    {312, u"Показать линии, найденные в экспериментальных данных"},
    {351, u"Запустить подгонку"},
    {352, u"Выполнить одну &итерацию"},
    {353, u"Остановить подгонку"},
    {363, u"Приостановить подгонку"},
    {401, u"Режим исключаемых диапазонов"},
    {402, u"Режим удаления исключаемых диапазонов"},
    {403, u"Режим увеличения"},
    {991, u"Копировать в буфер обмена"},
    {992, u"Вставить из буфера обмена"},
    {993, u"Вырезать в буфер обмена"},
    {50000, u"Ostrafel"},
    {50001, u"OK"},
    {50002, u"Отмена"},
    {50003, u"Подгонка%1!s!"},
    {50004, u"Ожидание%1!s!"},
    {50005, u"Данные"},
    {50006, u"Начальные параметры"},
    {50007, u"Результаты подгонки"},
    {50008, u"Разность с данными"},
    {50009, u"Компоненты"},
    {50010, u"Сетка"},
    {50011, u"Нормировать"},
    {50012, u"Сохранить изменения модели?"},
    {50013, u"Сохранить изменения спектра?"},
    {50014, u"Закрыть программу?"},
    {50015, u"Не удалось сохранить"},
    {50016, u"Файл:%t%1!s!%nОшибка:%t%2!s!"},
    {50017, u"Не удалось отфильтровать: %1!s!"},
    {50018, u"градиент слишком мал"},
    {50019, u"шаг слишком мал"},
    {50020, u"χ² достаточно мал"},
    {50021, u"достигнут предел числа итераций"},
    {50022, u"ν слишком велико"},
    {50023, u"χ² заметно не уменьшается после многих итераций"},
    {50024, u"остановлено по запросу"},
    {50025, u"шаг слишком мал по сравнению со стандартным отклонением"},
    {50026, u"число переменных больше числа точек данных"},
    {50027, u"причина остановки не указана"},
    {50028, u"нет свободных переменных"},
    {50029, u"стандартное отклонение равно нулю"},
    {50030, u"Начало подгонки"},
    {50031, u"Подгонка завершена за %2!s!: %1!s!"},
    {50032, u"итераций"},
    {50033, u"Начальные параметры"},
    {50034, u"Результаты подгонки"},
    {50035, u"Корреляции"},
    {50036, u"Сингулярные векторы"},
    {50037, u"Спектр не откалиброван.%nВведите данные калибровки в свойствах спектра."},
    {50038, u"Калибровка"},
    {50039, u"Не удалось проанализировать данные"},
    {50040, u"В данных не найдено ни одной линии"},
    {50041,
     u"Не удалось найти нужное для этой модели число линий (найдено %1!u!): измените ширину "
     u"фильтра или добавьте линии"},
    {50042, u"Не удалось загрузить описания изотопов: %1!s!"},
    {50043, u"Число каналов не совпадает с текущим спектром.%nВсё равно добавить?"},
    {50044,
     u"Число каналов не совпадает с текущим спектром.%nПересчитать калибровку на текущее число "
     u"каналов?"},
    {50045, u"Параметры калибровки не совпадают.%nВсё равно добавить?"},
    {50046, u"Добавление спектра."},
    {50047, u"Неверный формат параметра: %1!s!"},
    {50048, u"Неверные параметры распределения"},
    {50049, u"Имена параметров в программе (%1!s!) и в файле модели (%2!s!) не совпадают"},
    {50050, u"Число параметров в программе (%1!u!) и в файле модели (%2!u!) не совпадает"},
    {50051, u"Для модели нужен изотоп (%1!s!)"},
    {50052, u"Изотоп не найден (%1!s!)"},
    {50053, u"Модель не найдена (%1!s!)"},
    {50054, u"Неверная ссылка на связанную переменную"},
    {50055, u"В файле нет точек данных"},
    {50056, u"Неверные номера первого/последнего каналов (%1!u!, %2!u!)"},
    {50057, u"Неверный номер последнего канала (%1!u!)"},
    {50058,
     u"%1!s!%n%nΓτ=%2!s! мм/с%nEγ=%3!s! кэВ%ng_gr=%4!s!%ng_ex=%5!s!%nQ_ex=%6!s! б=10⁻²⁸ "
     u"м²%n%nK=%7!s! кЭ/(мм/с)%nL=%8!s! (рад/с)/(мм/с)%nα=%9!s!%nβ=%10!s!"},
    {50059, u"Информация"},
    {50060, u"&Удалить подспектр\tDel"},
    {50061, u"&Удалить выражение\tDel"},
    {50062, u"Нужно выбрать хотя бы один параметр"},
    {50063, u"Значения распределения"},
    {50064, u"Информационные диапазоны"},
    {50065, u"Веса"},
    {50066, u"Значение:"},
    {50067, u"Новый язык будет включён после перезапуска программы"},
    {50068,
     u"Модель не подходит для деконволюции: нужно распределение одного лоренцевского синглета"},
    {50069, u"Ширина линии источника должна быть меньше ширины линии модели (%1!s!)"},
    {50070,
     u"Произведение доли безотдачных гамма-квантов на вероятность эффекта должно быть больше "
     u"%1!s!"},
    {50071, u"Значения должны быть положительными."},
    {50072, u"Ширина фильтра (мм/с):"},
    {50073, u"Ширина фильтра (каналы):"},
    {50074, u"Неверная ширина фильтра"},
    {50075, u"Добавить все"},
    {50076, u"N₀ (имп)"},
    {50077, u"Q"},
    {50078, u"Ширина на полувысоте (мм/с)"},
    {50079, u"Центр на полувысоте (мм/с)"},
    {50080, u"Центр интервала скоростей (мм/с)"},
    {50081, u"Площадь (имп*мм/с)"},
    {50082, u"Центр тяжести (мм/с)"},
    {50083, u"Дисперсия (мм²/с²)"},
    {50084, u"Ст. откл. (мм/с)"},
    {50085, u"Линии"},
    {50086, u"Преобразование"},
    {50093, u"Модель"},
    {50094, u"Данные спектра"},
    {50095, u"Статистика спектра:"},
    {50096, u"Исключённые диапазоны"},
    {50097, u"Стандартное отклонение данных"},
    {50098, u"Стандартное отклонение распределения"},
    {50099, u"Компоненты"},
    {50100, u"Найденные линии"},
    {50101, u"Копировать"},
    {50102, u"Циклическая зависимость: %1!s!"},
    {50103, u"Ошибка"},
    {50104, u"Рабочая папка: "},
    {50105,
     u"Файл %1!s!, по-видимому, повреждён: в нём объявлено каналов: %2!u!, а содержится только "
     u"%3!u!.%nВсё равно использовать?"},
    {50106,
     u"Файл %1!s!, по-видимому, повреждён: его последняя строка оборвана.%nВсё равно "
     u"использовать?"},
    {50107, u"\"%1!s!\" — не число.%nВведите одно конечное число, например -1.5e-3."},
    {50108,
     u"Файл %1!s!, по-видимому, повреждён: строки после \"%2!s!:\" обрываются без "
     u"\"%3!s!:\".%nВсё равно использовать?"},
    {50109, u"Файл %1!s! не является файлом спектра: в нём нет ни одного ключа спектра."},
    {50110, u"Файл %1!s! не является файлом модели: в нём нет ни одного подспектра."},
    {50111, u"\"%1!s!\" здесь не допускается.%nВведите целое число от %2!u! до %3!u!."},
    {50112, u"Vmin должно быть меньше Vmax."},
    {50113, u"\"%1!s!\" здесь не допускается.%nВведите число больше 0, например %2!s!."},
    {50114, u"\"%1!s!\" здесь не допускается.%nВведите число не меньше 0, например %2!s!."},
    {50115,
     u"\"%1!s!\" здесь не допускается.%nВведите число больше 0 и не больше 1, например %2!s!."},
    {50116,
     u"\"%1!s!\" не является границей.%nВведите одно конечное число либо -inf или inf, если "
     u"граница не нужна."},
    {50117, u"Max должно быть больше Min."},
    {50118,
     u"\"%1!s!\" не является диапазоном точек.%nВведите номер точки или диапазон точек, "
     u"например 1-%2!u! (точки пронумерованы от 1 до %2!u!)."},
    {50119,
     u"\"%1!s!\" не является списком диапазонов точек.%nВведите диапазоны, например 1-%2!u!, "
     u"каждый от меньшего номера точки к большему, через запятые или пробелы (точки "
     u"пронумерованы от 1 до %2!u!)."},
    {50120,
     u"\"%1!s!\" не является весом.%nВведите одно конечное число или * и множитель, например "
     u"*2."},
    {50121,
     u"Значение %1!s!, \"%2!s!\", не является числом.%nВведите одно конечное число, например "
     u"-1.5e-3."},
    {50122, u"Руководство не найдено. Его искали здесь:%n%1!s!%n%2!s!"},
    {50123, u"Ни одна программа не смогла открыть файл%n%1!s!"},
    {50124, u"Файл не существует."},
    {50125, u"Не установлена программа xdg-open, которая находит программу для файла."},
    {50126, u"Рабочий стол не смог запустить программу для этого файла."},
    {50127,
     u"Значение %1!s!, \"%2!s!\", здесь не допускается.%nВведите целое число от %3!s! до "
     u"%4!s!."},
    {50128,
     u"Значение %1!s!, \"%2!s!\", здесь не допускается.%nВведите одно конечное число, отличное "
     u"от 0, например 0.1."},
    {50129, u"Значение %1!s!, \"%2!s!\", здесь не допускается.%nВведите одно из значений: %3!s!."},
    {50130, u"Файл %1!s! не удаётся прочитать.%n%2!s!"},
    {50131, u"\"%1!s!: %2!s!\" — не одно конечное число."},
    {50132, u"\"%1!s!: %2!s!\" — не одно целое число."},
    {50133,
     u"\"%1!s!: %2!s!\" — цена канала 0: все точки оказались бы при одной и той же скорости."},
    {50134, u"\"%1!s!\" в строке \"%2!s!\" блока \"%3!s!:\" — не десятичное число."},
    {50135,
     u"В строке \"%1!s!\" стоит метка порядка байтов (U+FEFF) — невидимый символ, которому "
     u"место только в начале файла."},
    {50136,
     u"В файле %1!s! нет точек данных: в нём нет блока \"Spectrum:\", \"Data:\", "
     u"\"VelocitySpectrum:\" или \"VelocitySpectrumStdDev:\"."},
    {50137, u"В файле %1!s! нет точек данных: в \"%2!s!:\" нет ни одной полной точки."},
    {50138,
     u"Файл %1!s!, по-видимому, повреждён: в нём объявлено каналов: %2!u!, а содержится только "
     u"%3!u!, и его последнее значение, \"%4!s!\", оборвано.%nИспользовать его без этого "
     u"значения?"},
    {50139,
     u"Файл %1!s!, по-видимому, повреждён: строки после \"%2!s!:\" обрываются без \"%3!s!:\", "
     u"и последнее значение, \"%4!s!\", оборвано.%nИспользовать его без этого значения?"},
    {50140,
     u"Файл %1!s!, по-видимому, повреждён: его последнее значение, \"%2!s!\", оборвано.%n"
     u"Использовать его без этого значения?"},
    {50141,
     u"Калибровка \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" помещает канал %5!s! в точку %6!s!, за "
     u"пределы ±%7!s!, где не лежит ни один спектр."},
    {50142,
     u"Калибровка \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" помещает каналы %5!s! и %6!s! в одну "
     u"точку x, %7!s!."},
    {50143,
     u"Калибровка \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" помещает каналы %5!s! и %6!s! в точки "
     u"%7!s! и %8!s!, слишком близкие, чтобы различить их на графике."},
    {50144, u"Точка %1!s! содержит x, не являющийся конечным числом."},
    {50145, u"Точка %1!s! лежит при x = %2!s!, за пределами ±%3!s!, где не лежит ни один спектр."},
    {50146, u"Точки с 1 по %1!s! все лежат при x = %2!s!, и на графике их не различить."},
    {50147,
     u"Точки с 1 по %1!s! лежат между x = %2!s! и %3!s!, слишком близко друг к другу, чтобы "
     u"различить их на графике."},
    {50148, u"Канал %1!s! содержит счёт, не являющийся конечным числом."},
    {50149, u"Точка %1!s! (x = %2!s!) содержит счёт, не являющийся конечным числом."},
    {50150, u"Канал %1!s! содержит отклонение, не являющееся конечным числом."},
    {50151, u"Точка %1!s! (x = %2!s!) содержит отклонение, не являющееся конечным числом."},
    {50152,
     u"Калибровка \"%1!s!: %2!s!\", \"%3!s!: %4!s!\" помещает канал %5!s! в точку x, слишком "
     u"далёкую, чтобы быть конечным числом, за пределы ±%6!s!, где не лежит ни один спектр."},
    {50153, u"В спектре нет ни одной точки данных, а файл спектра без них не открывается."},
    {50154,
     u"После этого изменения не осталось бы ни одной точки данных, а спектр без них не "
     u"открывается."},
    {50155,
     u"Преобразование \"%1!s!\" не оставило бы ни одного счёта для подгонки: ни у одной точки "
     u"не осталось бы положительного отклонения."},
    {50156,
     u"Файл %1!s!, по-видимому, повреждён: его исключаемый диапазон \"%2!s!: %3!s!\" — не два "
     u"числа, начало и конец.%nИспользовать его без этого диапазона?"},
    {50157,
     u"Файл %1!s!, по-видимому, повреждён: исключаемых диапазонов, не являющихся двумя числами "
     u"(начало и конец): %2!u!, первый — \"%3!s!: %4!s!\".%nИспользовать его без этих "
     u"диапазонов?"},
    {50160, u"Невозможно записать модель: в ней нет ни одного подспектра"},
    {50161, u"Не удалось открыть"},
    {50162, u"Добавление подспектра"},
    {50170,
     u"Связи, свободные параметры или выражения модели изменены после подгонки: подгонка "
     u"приведена такой, какой она была выполнена."},
    {50171, u"Записаны:%t%1!s!"},
    {50172, u"Не записаны:%t%1!s!"},
    {50173,
     u"Точки распределения не открылись бы снова как спектр, поэтому ничего не "
     u"записано:%n%1!s!"},
    {50180, u"Ни одна точка не лежит в исключённых диапазонах."},
    {50181, u"Действие \"%1!s!\" не выполнено; ничего не изменено.%n%2!s!"},
    {50182, u"Точка данных %1!s!"},
    {50190,
     u"Сам спектр не сохранён: у него нет файла. Сохраните его в файл спектра, чтобы он "
     u"остался вместе с записанными файлами."},
    {50191, u"файл содержит модель, изменённую после подгонки"},
    {50192, u"файл содержит спектр без изменений, сделанных после его чтения или сохранения"},
    {50193,
     u"В \"%1!s!:\" отклонений: %2!s!, а точек: %3!s!; нужно по одному отклонению на каждую "
     u"точку."},
    {50194, u"стандартное отклонение не положительно"},
    {50195,
     u"Преобразование \"%1!s!\" вызвало бы переполнение счётов: счёт или его отклонение "
     u"превысили бы наибольшее число."},
    {50196, u"Приостановка%1!s!"},
    {50197,
     u"В \"%1!s!:\" одно отклонение, а точек: %2!s!; нужно по одному отклонению на каждую "
     u"точку."},
    {50198, u"В \"%1!s!:\" отклонений: %2!s!, а точка одна; нужно одно отклонение."},
    {50199,
     u"Файл модели не может хранить выражение \"%1!s!\": в его имени не должно быть ни \"=\", "
     u"ни переноса строки, а в тексте — переноса строки."},
    {50200,
     u"Значение %1!s!, \"%2!s!\", здесь не допускается.%nВведите два конечных числа, начало и "
     u"конец, например -1.5 2."},
    {50210, u"скрипт выполнялся дольше допустимого времени (%1!s! с)"},
    {50211, u"вычисление длилось дольше допустимого времени (%1!s! с)"},
    {50212, u"скриптовые модели были заняты подгонкой"},
    {50213, u"скрипт был остановлен"},
    {50214, u"недостаточно памяти"},
    {50215, u"Скриптовая модель \"%1!s!\" (%2!s!): %3!s!"},
    {50216,
     u"Скриптовая модель \"%1!s!\" (%2!s!): %3!s!. Допустимое время в секундах задаёт "
     u"настройка \"ScriptTimeLimit\"."},
    {50217, u"Ошибка загрузки библиотеки: %1!s!"},
    {50218, u"Ошибка инициализации библиотеки: %1!s!"},
    {50219, u"Ошибка загрузки модели: %1!s!"},
    {50220, u"Функция initialize модели завершилась с ошибкой: %1!s!"},
    {50221, u"Не удалось создать состояние Lua"},
    {50222, u"Lua не инициализирован"},
    {50223, u"В модели нет ни функции initialize, ни функции F"},
    {50224, u"%1!s! не является обычным файлом"},
    {50225, u"функция loadModel не вернула таблицу"},
    {50226,
     u"имя модели \"%1!s!\" нельзя сохранить в файле модели: в нём есть \"(\", \":\" или "
     u"разрыв строки"},
    {50227, u"имя модели \"%1!s!\" уже занято другим типом модели"},
    {50228, u"Скриптовая модель не может создать другую скриптовую модель"},
    {50229, u"(объект ошибки — значение типа %1!s!)"},
};

// Compares numbers only, so the search can use a probe entry with an empty text. It is constexpr
// because the checks below run while compiling.
constexpr bool by_id(const MessageEntry& a, const MessageEntry& b) { return a.id < b.id; }
// message_source searches by halves and would miss entries in a table that is out of order, so a
// misplaced entry stops the build. Two neighbours with the same number pass this check; the search
// would then return the first of them.
static_assert(std::is_sorted(std::begin(english), std::end(english), by_id));
// Each table is searched on its own and so needs its own check. This one says nothing about
// whether both tables hold the same numbers.
static_assert(std::is_sorted(std::begin(russian), std::end(russian), by_id));

// 0 until the language is first asked for or set.
std::atomic<uint32_t> chosen_language{0};

// Only ASCII digits count. That keeps `c - u'0'` within 0 to 9 wherever a number is built from the
// characters accepted here.
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a run of decimal digits at s[i] (at most 4, so widths stay sane).
unsigned read_number(std::u16string_view s, size_t& i) {
    // Leaves i behind the last digit read. With no digit at s[i] the result is 0 and i does not
    // move, so a missing width is the same as width 0, and a "." without digits means precision 0.
    unsigned n = 0;
    // Four digits limit the result to 9999. A fifth digit stays unread and makes append_insert
    // refuse the format: "12345s" gives width 1234 and then finds "5s" where a single conversion
    // letter must stand.
    for (int k = 0; k < 4 && i < s.size() && is_digit(s[i]); ++k, ++i) n = n * 10 + (s[i] - u'0');
    return n;
}

// Appends `body`, filled up to at least `width` characters; a longer body is not cut. `sign_len`
// tells how many characters at the start of the body, a sign or a "0x", must stay in front of
// zeros used as fill. Lengths are counted in UTF-16 units.
void pad_to(std::u16string& out, std::u16string_view body, unsigned width, bool left, char16_t fill,
            size_t sign_len) {
    // The comparison comes first because the sizes are unsigned: subtracting a longer body from
    // the width would wrap round to a huge fill.
    const size_t pad = body.size() < width ? width - body.size() : 0;
    // Left alignment is tested before the zero fill and uses blanks, since zeros behind a number
    // would change its value: 42 under "-05u" becomes "42" and three blanks.
    if (left) {
        out.append(body);
        out.append(pad, u' ');
    } else if (fill == u'0') {
        // Zeros go between the sign and the digits: "-42" with width 6 and sign_len 1 is written
        // as "-", "000", "42", so "-00042".
        out.append(body.substr(0, sign_len));
        out.append(pad, u'0');
        out.append(body.substr(sign_len));
    } else {
        out.append(pad, u' ');
        out.append(body);
    }
}

// One insert under its "!…!" format: flags [-+ #0], width,
// .precision, an optional size prefix (h, l, ll, w, I64) and the
// conversion s, S, u, d, i, x, X or o.
bool append_insert(std::u16string& out, std::u16string_view insert_format,
                   const MessageInsert& insert) {
    // From here i moves through the format in a fixed order: flags, width, precision, size prefix,
    // conversion. `out` is touched only by the pad_to call just before a successful return, so a
    // refused format adds nothing to it.
    size_t i = 0;
    bool left = false, plus = false, space = false, alt = false, zero = false;
    // Flags may come in any order and may repeat. A leading 0 is used up here as a flag, so "08u"
    // means zero fill with width 8.
    for (; i < insert_format.size(); ++i) {
        const char16_t c = insert_format[i];
        if (c == u'-')
            left = true;
        else if (c == u'+')
            plus = true;
        else if (c == u' ')
            space = true;
        else if (c == u'#')
            alt = true;
        else if (c == u'0')
            zero = true;
        else
            break;
    }
    const unsigned width = read_number(insert_format, i);
    // An optional, because no precision and precision 0 differ: ".0s" cuts a text down to nothing,
    // while "s" leaves it whole.
    std::optional<unsigned> precision;
    if (i < insert_format.size() && insert_format[i] == u'.') {
        ++i;
        // A "." with no digits behind it gives 0 here, not "no precision".
        precision = read_number(insert_format, i);
    }
    // Size prefixes are accepted and then ignored, since the insert itself carries its type. "hu"
    // therefore does not cut a number to 16 bits: 70000 still prints as 70000.
    while (i < insert_format.size() &&
           (insert_format[i] == u'h' || insert_format[i] == u'l' || insert_format[i] == u'w'))
        ++i;
    // Tested after the loop, as "I64" is a prefix of three characters and must be skipped whole.
    // "I32" is not known here and ends in the refusal below.
    if (insert_format.substr(i).starts_with(u"I64")) i += 3;
    // Exactly one character, the conversion, must be left. This refuses an empty format, a format
    // without a conversion such as "5", and extra characters such as "ud". It must come before the
    // next line, which would otherwise read past the end of the view.
    if (i + 1 != insert_format.size()) return false;
    const char16_t conv = insert_format[i];

    if (conv == u's' || conv == u'S') {
        // get_if gives null when the insert holds a number. A number under "s" is refused instead
        // of being converted, so the caller must pass it as text or the message must use a number
        // conversion.
        const auto* text = std::get_if<std::u16string_view>(&insert);
        if (!text) return false;
        std::u16string_view body = *text;
        // For text the precision is an upper limit: "abcdef" under ".3s" becomes "abc". The cut
        // only shortens the view; the caller's text is not changed.
        if (precision && body.size() > *precision) body = body.substr(0, *precision);
        // The fill is a blank whatever the flags say, so a 0 flag has no effect on text: "ab"
        // under "05s" gets three blanks in front.
        pad_to(out, body, width, left, u' ', 0);
        return true;
    }

    // All number conversions share this one 32-bit insert. d and i read its bits as a signed
    // value, the others as an unsigned one.
    const auto* number = std::get_if<uint32_t>(&insert);
    if (!number) return false;
    // Holds the sign or base prefix first. The digits are built apart and joined later, so that
    // padding can go between the two.
    std::u16string body;
    // 64 bits wide so that the size of the lowest signed value fits as well.
    uint64_t magnitude = *number;
    unsigned base = 10;
    bool upper = false;
    if (conv == u'd' || conv == u'i') {
        // The same bits are taken as signed: an insert of 4294967295 prints as -1 under "d" and as
        // 4294967295 under "u".
        const auto v = static_cast<int32_t>(*number);
        // The value is widened before its sign is turned, because 2147483648, the counterpart of
        // the lowest int32_t, does not fit in an int32_t.
        magnitude = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
        // One sign at most: a minus for negative values, else the plus flag, which wins over the
        // blank flag. Zero counts as not negative, so "+d" turns 0 into "+0". Both flags are
        // ignored by the unsigned conversions.
        if (v < 0)
            body = u"-";
        else if (plus)
            body = u"+";
        else if (space)
            body = u" ";
    } else if (conv == u'x' || conv == u'X') {
        base = 16;
        // Decides the case of the digits as well as that of the prefix: 255 gives "ff" under "x"
        // and "FF" under "X".
        upper = conv == u'X';
        // The # flag adds the prefix except for zero, which stays a plain "0", as in C's printf.
        // 255 under "#x" gives "0xff".
        if (alt && magnitude != 0) body = upper ? u"0X" : u"0x";
    } else if (conv == u'o') {
        base = 8;
        if (alt) body = u"0";
    } else if (conv != u'u') {
        // "u" passes through with base 10 and no sign. Other letters, such as "c" or "f", are
        // refused, so the table cannot ask for a floating-point format; such values have to arrive
        // as text.
        return false;
    }
    // Taken while `body` holds nothing but the sign or prefix. After the digits are joined the
    // length could no longer tell pad_to where the zeros belong.
    const size_t sign_len = body.size();
    std::u16string digits;
    // The test stands at the end so that zero still yields one digit.
    do {
        const unsigned d = static_cast<unsigned>(magnitude % base);
        // The remainders come lowest digit first, so each goes in at the front. 26 in base 16
        // gives 10, written as "a", then 1, and the result is "1a".
        digits.insert(digits.begin(),
                      static_cast<char16_t>(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10));
        magnitude /= base;
    } while (magnitude != 0);
    // For numbers the precision is the least count of digits, not a limit: 42 under ".5u" becomes
    // "00042", and 123456 keeps its six digits.
    if (precision) {
        // Zero with precision 0 prints no digit at all, as in C. Only a sign and the fill up to
        // the width can remain.
        if (*precision == 0 && digits == u"0") digits.clear();
        // The zeros go into `digits`, not `body`, so they land behind the sign: -42 under ".5d"
        // gives "-00042".
        if (digits.size() < *precision) digits.insert(0, *precision - digits.size(), u'0');
    }
    body += digits;
    // A precision switches the zero fill off, as in C: 5 under "08.3u" is five blanks and "005",
    // while under "08u" it is "00000005".
    pad_to(out, body, width, left, zero && !precision ? u'0' : u' ', sign_len);
    return true;
}

}  // namespace

// Only the first two characters count, in lower case, so "ru" and "ru_RU.UTF-8" both select
// Russian. A name for which there is no table, "C" among them, gets English.
UiLanguage ui_language_of_locale(std::string_view locale_name) {
    return locale_name.starts_with("ru") ? UiLanguage::russian : UiLanguage::english;
}

UiLanguage system_ui_language() {
    // The order is that of POSIX for message texts: LC_ALL overrides LC_MESSAGES, and LANG is the
    // general fallback.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        // A variable that is set but empty counts as not set. The first one with a value decides
        // alone, even when its language has no table: LC_ALL=C gives English although LANG may be
        // ru_RU.UTF-8.
        if (value && *value) return ui_language_of_locale(value);
    }
    return UiLanguage::english;
}

// A setting that matches neither language means the system's choice. It is resolved at once, so
// what is stored is a definite language, and later changes of the environment have no effect until
// this is called again.
void set_ui_language(uint32_t setting) {
    UiLanguage lang;
    if (setting == static_cast<uint32_t>(UiLanguage::english))
        lang = UiLanguage::english;
    else if (setting == static_cast<uint32_t>(UiLanguage::russian))
        lang = UiLanguage::russian;
    else
        lang = system_ui_language();
    // Relaxed order is enough because the number is the only thing handed between threads; the
    // tables it selects are constants. The number stored must not be 0, which ui_language reads as
    // "not chosen yet".
    chosen_language.store(static_cast<uint32_t>(lang), std::memory_order_relaxed);
}

// The first call without a setting asks the environment and stores the answer, so later calls cost
// one atomic load and keep giving the same language until set_ui_language changes it.
UiLanguage ui_language() {
    uint32_t v = chosen_language.load(std::memory_order_relaxed);
    if (v == 0) {
        // The exchange below stores only if the language is still unchosen, that is, if the atomic
        // still holds this 0.
        uint32_t expected = 0;
        v = static_cast<uint32_t>(system_ui_language());
        // Another thread may have chosen a language since the load above. Then the exchange fails,
        // puts that choice into `expected`, and it is used instead of being overwritten. The
        // strong form is needed: a weak exchange may fail without cause, which would leave 0 here
        // as the language.
        if (!chosen_language.compare_exchange_strong(expected, v, std::memory_order_relaxed))
            v = expected;
    }
    return static_cast<UiLanguage>(v);
}

// The span covers a constant array, so it stays valid for the whole run of the program. A value
// other than Russian gets the English table.
std::span<const MessageEntry> message_table(UiLanguage language) {
    if (language == UiLanguage::russian) return russian;
    return english;
}

std::optional<std::u16string_view> message_source(uint32_t id, UiLanguage language) {
    const std::span<const MessageEntry> table = message_table(language);
    // Finds the first entry whose number is not below `id`. The probe's empty text plays no part,
    // since by_id looks at the number alone.
    const auto it = std::lower_bound(table.begin(), table.end(), MessageEntry{id, {}}, by_id);
    // The numbers have gaps, so the entry found may be a later one: 50087 lands on 50093 and
    // counts as missing. A number above the last entry lands on the end, which has to be ruled out
    // before the entry is read.
    if (it == table.end() || it->id != id) return std::nullopt;
    return it->text;
}

// Expands the source in one pass from left to right. Inserted text goes straight to the output and
// is not scanned again, so a "%" or a line break in a file name stays as it is. On a malformed
// source or an insert that does not fit, the text built so far is dropped and nothing is returned.
std::optional<std::u16string> format_message_source(std::u16string_view s,
                                                    std::span<const MessageInsert> inserts) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        const char16_t c = s[i];
        // Only breaks asked for with %n reach the reader. A single "\r" or "\n" becomes a blank in
        // the same way as the pair.
        if (c == u'\r' || c == u'\n') {
            // Source line ends are not line breaks: one blank for "\r\n".
            if (c == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
            out += u' ';
            ++i;
            continue;
        }
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        // Steps onto the character behind the "%". A "%" at the very end has none, and the source
        // is refused.
        if (++i == s.size()) return std::nullopt;
        const char16_t e = s[i];
        // "%0" ends the message here and drops whatever follows. It has to be tested before the
        // digits, since "0" is one of them; this also ensures that insert numbers start at 1.
        if (e == u'0') return out;
        if (is_digit(e)) {
            unsigned n = e - u'0';
            ++i;
            // Insert numbers have at most two digits, so message 50058 can use %10. In "%123" the
            // insert is 12 and the "3" is ordinary text.
            if (i < s.size() && is_digit(s[i])) n = n * 10 + (s[i++] - u'0');
            // Without a format the insert is taken as text, so "%1" and "%1!s!" mean the same.
            std::u16string_view insert_format = u"s";
            // An exclamation mark right after the number opens a format. To print one behind an
            // insert, the source must close a format first, as in "%1!s!!".
            if (i < s.size() && s[i] == u'!') {
                // Searches from behind the opening mark, so "!!" is an empty format, which
                // append_insert refuses. With no closing mark the source is malformed.
                const size_t end = s.find(u'!', i + 1);
                if (end == std::u16string_view::npos) return std::nullopt;
                insert_format = s.substr(i + 1, end - i - 1);
                // Moves behind the closing mark before the insert is written, so the loop can go
                // on with the next character.
                i = end + 1;
            }
            // The count is checked first, because a span does not check its index. n is at least 1
            // here, so n - 1 cannot wrap. Surplus inserts are simply not used, but asking for one
            // the caller did not pass fails the message.
            if (n > inserts.size() || !append_insert(out, insert_format, inserts[n - 1]))
                return std::nullopt;
            continue;
        }
        // Any other character stands for itself, which is how "%%" gives one percent sign: "100%%"
        // becomes "100%". An unknown letter also loses only its "%".
        if (e == u'n')
            out += u'\n';
        else if (e == u't')
            out += u'\t';
        else
            out += e;
        ++i;
    }
    return out;
}

// Nothing is returned when the number is in neither table or when the text cannot be expanded with
// these inserts.
std::optional<std::u16string> format_message_in(UiLanguage language, uint32_t id,
                                                std::span<const MessageInsert> inserts) {
    std::optional<std::u16string_view> source = message_source(id, language);
    // English stands in only for a missing number. A text that exists in the wanted language but
    // does not fit the inserts is not tried again in English. When English was asked for, this
    // repeats the search with the same result.
    if (!source) source = message_source(id, UiLanguage::english);
    if (!source) return std::nullopt;
    return format_message_source(*source, inserts);
}

// Passes the number alone, so no insert can be filled in; it suits texts that hold none, such as
// 50214.
std::string message_utf8(uint32_t id) { return to_utf8(message(id)); }

}  // namespace ost
